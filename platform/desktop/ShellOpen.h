#pragma once

class QString;

namespace platform {

// Hands a typed text to the desktop as it stands: an address to the desktop's opener, an
// executable file started on its own with no arguments and no shell, any other existing file
// or folder to the desktop's opener. True when the text was handed over; a text that names
// nothing is never passed on.
bool shellOpen(const QString &text);

} // namespace platform
