#pragma once

class QString;

// Hands Path, exactly as typed, to the desktop's "open". True when it was handed over.
bool ExecuteFile(const QString &Path);
