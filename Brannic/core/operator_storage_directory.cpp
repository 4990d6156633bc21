#include "Brannic/core/operator_storage_directory.h"

#include "KivoProtocol/operator_storage/operator_storage_directory.h"

namespace brannic {

std::string operatorStorageDirectory(std::shared_ptr<const platform::appgroup::SigningFacts> facts) {
  ostrel::OperatorStorageContext context = ostrel::OperatorStorageContext::current();
  context.facts = std::move(facts);
  const std::filesystem::path directory = ostrel::resolveOperatorStorageDirectory(context);
  // Created at once: the runner host lives for one command, and a queue for the creation would
  // start a worker thread for an mkdir of a directory that normally exists.
  ostrel::createOperatorStorageDirectory(directory, ostrel::DirectoryCreation::immediate);
  return directory.string();
}

}  // namespace brannic
