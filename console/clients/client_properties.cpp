// The Properties dialog's file of one client (see client_properties.h).
#include "console/clients/client_properties.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/ini/ini_tree.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// A products database larger than this is not shown (the agent's file is a
// few hundred bytes).
constexpr uint64_t kMaxProductsBytes = 4u << 20;
// The tree shows at most this much of a value.
constexpr size_t kMaxValueBytes = 255;

// One line of valid UTF-8 without control bytes, cut on a character boundary.
std::string one_line(const std::string& text) {
  // Cleaning comes before measuring, so the limit applies to the text that is actually written.
  std::string line = clean_peer_name(text);
  if (line.size() > kMaxValueBytes) {
    // line[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut moves back to the start of that character. A two-byte character at 254 and 255 gives
    // cut 254, so it is dropped whole.
    size_t cut = kMaxValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

// A label and the "Label: %s" items below it, as sections of `tree`.
void add_label(IniTreeDb& tree, const char* section, const char* name,
               const std::vector<std::pair<const char*, std::string>>& items) {
  (void)tree.SetValue(section, "Parent", "null");
  (void)tree.SetValue(section, "Name", name);
  (void)tree.SetValue(section, "Type", "label");
  (void)tree.SetValue(section, "State", "1");
  (void)tree.SetValue(section, "Value", "0");
  (void)tree.SetValue(section, "Expand", "1");
  // Numbers the item sections from 00 in list order, for example ClientProperties_00 for the name.
  // Each item points back to its label through "Parent".
  int n = 0;
  for (const auto& [label, value] : items) {
    char item[96];
    // The longer of the two section names has 26 characters, so with "_00" the text fits the
    // buffer easily.
    std::snprintf(item, sizeof item, "%s_%02d", section, n++);
    (void)tree.SetValue(item, "Parent", section);
    (void)tree.SetValue(item, "Name", std::string(label) + ": %s");
    (void)tree.SetValue(item, "Type", "edit");
    (void)tree.SetValue(item, "State", "1");
    (void)tree.SetValue(item, "Value", one_line(value));
  }
}

}  // namespace

// Both 0 and a moment that cannot be converted give the same "not available" text.
std::string ClientPropertiesTime(std::time_t when) {
  if (when == 0) return LoadResCString(kTextNotAvailable);
  // localtime_r fills this local struct instead of the static one localtime shares between
  // callers.
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return LoadResCString(kTextNotAvailable);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

// Builds the two labels in an in-memory tree, turns it into text and appends the agent's text
// unparsed. The values of the label items pass through one_line; products_text does not.
std::string ClientPropertiesText(const ClientPropertiesFacts& facts, const std::string& products_text) {
  auto tree = IniTreeDb::FromText("properties", "");
  // Without a tree the agent's sections are still shown, only without the client's labels.
  if (!tree) return products_text;
  const proto::MachineRecord& c = facts.client;
  char id[16];
  std::snprintf(id, sizeof id, "%08X", c.machine_id);
  const std::optional<ClientAvStatsEntry>& stats = facts.statistics;
  // The address from the client list wins over the record's own, which is used only when the
  // former is 0. A client without statistics passes 0 as its report time and so gets the "not
  // available" text.
  add_label(*tree, kClientPropertiesSection, "Client",
            {{"Name", c.name},
             {"IP address", ClientIpText(facts.ipv4 != 0 ? facts.ipv4 : c.ipv4)},
             {"Group", facts.group_name.empty() ? LoadResCString(kTextNoGroup) : facts.group_name},
             {"Status", ClientStatusText(c)},
             {"Operating system", c.os_name.empty() ? LoadResCString(kTextNotAvailable) : c.os_name},
             {"Agent version", ClientVersionText(c.agent_version)},
             {"Machine ID", id},
             {"Last report to the server", ClientPropertiesTime(stats ? static_cast<std::time_t>(stats->stored) : 0)}});
  // EnginesText takes a table of entries, so the one optional entry is wrapped in a vector, left
  // empty when there are no statistics.
  std::vector<ClientAvStatsEntry> table;
  if (stats) table.push_back(*stats);
  const std::string product = stats ? stats->record.ProductName : std::string();
  add_label(*tree, kClientAntivirusSection, "Antivirus",
            {{"Product", product.empty() ? LoadResCString(kTextNotAvailable) : product},
             {"Engines", EnginesText(table, c.machine_id)}});
  std::string text = tree->Text();
  // Without this line break, the first section header of products_text would continue the last
  // line of the tree's text and not start a section.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text + products_text;
}

bool WriteClientPropertiesFile(const ClientPropertiesFacts& facts, const std::string& products_path,
                               const std::string& out_path) {
  // The limit is 4 << 20 = 4,194,304 bytes. A failed read is not an error here: it becomes an
  // empty text below.
  const std::optional<std::string> products = read_text_file(products_path, kMaxProductsBytes);
  // The result reports only the write, so true does not mean that the products were read.
  return write_file_atomic(out_path, ClientPropertiesText(facts, products.value_or(std::string())));
}

}  // namespace vr::console
