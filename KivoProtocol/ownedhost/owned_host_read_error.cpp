/*
 * Turns an error case into its sentence by using the case number as an index into one table. Both
 * text accessors go through what(), so they cannot disagree. The table must follow the enum's
 * order, because position is all that ties a sentence to its case.
 */
#include "KivoProtocol/ownedhost/owned_host_read_error.h"

namespace kivo {

namespace {

// NUL-terminated, so what() can hand them out as they are.
constexpr const char* texts[KivoOwnedHostReadError::caseCount] = {
    "The owned-host profile is invalid or outside the qualified local route.",
    "The owned host returned unfamiliar or inconsistent evidence.",
    "The host identity changed or its proof did not verify. Review the original host profile.",
    "The owned host is unavailable. Any saved snapshot is cached; no action was authorized.",
    "The owned-host read timed out. No action was authorized.",
    "An owned-host observation is already in progress.",
    "Owned-host observation stopped.",
    "This local loopback route is qualified for Mac and Simulator clients. It cannot reach a Mac from a physical "
    "iPhone. Existing phone pairing is unchanged.",
    "The client identity is unavailable. Existing keys were preserved; unlock or repair their storage before "
    "connecting.",
};

}  // namespace

// The view refers to a string literal, so it stays valid after the error object is gone.
std::string_view KivoOwnedHostReadError::errorDescription() const noexcept { return what(); }

const char* KivoOwnedHostReadError::what() const noexcept {
  const auto index = static_cast<std::size_t>(case_);
  // Case can hold a cast number outside the enum: 9 would run past the table, so it gets the
  // invalidMessage text.
  return index < caseCount ? texts[index] : texts[invalidMessage];
}

}  // namespace kivo
