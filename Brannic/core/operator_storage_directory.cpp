#include "Brannic/core/operator_storage_directory.h"

#include "KivoProtocol/operator_storage/operator_storage_directory.h"

namespace brannic {

std::string operatorStorageDirectory(std::shared_ptr<const platform::appgroup::SigningFacts> facts) {
  kivo::operator_storage::OperatorStorageContext context = kivo::operator_storage::OperatorStorageContext::current();
  context.facts = std::move(facts);
  const std::filesystem::path directory = kivo::operator_storage::resolveOperatorStorageDirectory(context);
  // Created at once: the runner host lives for one command, and a queue for the creation would
  // start a worker thread for an mkdir of a directory that normally exists.
  kivo::operator_storage::createOperatorStorageDirectory(directory,
                                                         kivo::operator_storage::DirectoryCreation::immediate);
  return directory.string();
}

}  // namespace brannic
