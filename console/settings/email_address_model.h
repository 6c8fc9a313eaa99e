// EmailAddressModel: the E-mail Settings page's address list as a Qt item
// model, without widgets. Row 0 is the add row ("click here to add a new
// email address..."); every other row is one recipient: its address in
// column 0 and its levels in columns 1 (Critical), 2 (Warning) and 3
// (Information), each on or off (LevelRole). Addresses are unique with case:
// adding an address that is listed ORs the levels into its row.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "console/settings/email_settings.h"

namespace vr::console {

class EmailAddressModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Data role of the level columns: whether the level is on (bool).
  static constexpr int LevelRole = Qt::UserRole + 1;
  static constexpr int kColumnCount = 4;
  // A click toggles a level when it lies strictly within this many pixels of
  // its cell's horizontal centre.
  static constexpr int kToggleReach = 6;

  explicit EmailAddressModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The recipients, in list order (the add row is none of them).
  [[nodiscard]] const std::vector<EmailRecipient>& Recipients() const { return m_rows; }
  void SetRecipients(std::vector<EmailRecipient> rows);
  // ORs `flags` into the row of exactly `address`, or appends a row; the row's index.
  int AddAddress(const QString& address, uint32_t flags);
  // Switches the level of `column` (1..3) of a recipient row; false for the
  // add row or another column.
  bool ToggleLevel(int row, int column);
  // Deletes the recipient rows among `rows` (the add row stays). The number deleted.
  int RemoveRows(std::vector<int> rows);

  // The level flag of a column (1 Critical, 2 Warning, 4 Information; 0 for another).
  [[nodiscard]] static uint32_t ColumnFlag(int column);
  // Whether a click at `x` toggles the level of a cell from `left`, `width` wide.
  [[nodiscard]] static bool HitsLevel(int x, int left, int width);

 private:
  std::vector<EmailRecipient> m_rows;
};

}  // namespace vr::console
