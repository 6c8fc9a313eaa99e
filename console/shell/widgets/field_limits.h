// Limits of the dialogs' text fields, counted in UTF-8 bytes (the size the value
// takes in the record or message it goes to) and cut on a character boundary.
#pragma once

#include <cstddef>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace vr::console {

void ApplyByteLimit(QLineEdit* edit, size_t max_bytes);
void ApplyByteLimit(QComboBox* editableCombo, size_t max_bytes);
void ApplyByteLimit(QPlainTextEdit* edit, size_t max_bytes);

}  // namespace vr::console
