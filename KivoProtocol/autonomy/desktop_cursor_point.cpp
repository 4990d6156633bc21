/*
 * Supplies the JSON coders for the cursor point record.
 */
#include "KivoProtocol/autonomy/desktop_cursor_point.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoDesktopCursorPoint);

}  // namespace kivo
