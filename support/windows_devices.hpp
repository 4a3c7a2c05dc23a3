#pragma once

// Windows' reserved device names (NUL, CON, COM1, ...) in paths. Pure, so
// built and tested on every system.

#include <string_view>

namespace support {

// Whether Windows opens `path` (UTF-16 code units, as Windows holds them) as
// a device rather than as a file: a path in the device namespace (\\.\NUL,
// \\.\pipe\NAME, \\.\COM10), but not a volume's file reached through it
// (\\.\C:\x.xml), or a path whose last component is a DOS device name (NUL,
// CON, PRN, AUX, COM1 to COM9, LPT1 to LPT9, the digits also as the
// superscripts 1, 2 and 3) in any letter case, with any extension, trailing
// spaces or colon: NUL, nul.xml, C:\x\Con.txt, C:aux; or the console's
// buffers CONIN$ and CONOUT$, in any letter case, as whole names. Extended-length (\\?\)
// and UNC paths name files whatever their last component. Either separator
// counts. Pure.
bool windows_device_path(std::wstring_view path);

}  // namespace support
