/*
 * Expands the frame header's JSON and record-member definitions in one source file.
 */
#include "KivoProtocol/screen/frame_header.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoScreenStreamFrameHeader);

SUPPORT_RECORD_MEMBERS_DEFINE(KivoScreenStreamFrameHeader);

}  // namespace kivo
