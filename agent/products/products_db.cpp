// The products database: start-up restore, loads under one lock, and the two
// look-ups the agent makes (products at the top of the tree, the program
// listening on a qcomm port).
#include "agent/products/products_db.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"

namespace vr::agent {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies `from` over `to` atomically. True done.
bool copy_file_atomic(const std::string& from, const std::string& to) {
  auto bytes = read_file(from);
  return bytes && write_file_atomic(to, *bytes);
}

// "%d" as the typed reads take it: leading blanks, sign, digits; nullopt when
// the text holds no number.
std::optional<uint32_t> read_port(const IniTreeDb& tree, const std::string& section) {
  std::string text;
  if (tree.GetValue(section, "qCommID", text) != 1) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

ProductsDb::ProductsDb(std::string path, std::string backup_path)
    : path_(std::move(path)), backup_path_(std::move(backup_path)) {}

ProductsDb::~ProductsDb() = default;

int ProductsDb::Open() {
  if (!is_regular_file(path_)) {
    if (!copy_file_atomic(backup_path_, path_) && !write_file_atomic(path_, kProductsTemplate)) {
      return -1;
    }
  }
  bool loaded = false;
  {
    std::lock_guard lock(mu_);
    tree_ = IniTreeDb::Load(path_);
    loaded = tree_ != nullptr;
  }
  // The backup follows the file that is in use, but only a file that loaded
  // cleanly replaces it: a damaged products.dat must never overwrite the good
  // copy it could be restored from. A failed copy only loses freshness.
  if (loaded) (void)copy_file_atomic(path_, backup_path_);
  return 0;
}

bool ProductsDb::Reload() {
  std::lock_guard lock(mu_);
  tree_.reset();
  tree_ = IniTreeDb::Load(path_);
  return tree_ != nullptr;
}

void ProductsDb::Free() {
  std::lock_guard lock(mu_);
  tree_.reset();
}

bool ProductsDb::loaded() const {
  std::lock_guard lock(mu_);
  return tree_ != nullptr;
}

std::vector<ProductInfo> ProductsDb::InstalledProducts() const {
  std::lock_guard lock(mu_);
  std::vector<ProductInfo> out;
  if (!tree_) return out;
  for (const auto& section : tree_->SectionNames()) {
    std::string parent;
    ProductInfo p;
    if (tree_->GetValue(section, "Parent", parent) != 1 ||
        ::strcasecmp(parent.c_str(), "root") != 0) {
      continue;
    }
    if (tree_->GetValue(section, "Name", p.name) != 1) continue;
    p.section = section;
    (void)tree_->GetValue(section, "Version", p.version);
    (void)tree_->GetValue(section, "Date", p.date);
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> ProductsDb::FindProgramForPort(uint32_t qcomm_id) const {
  std::lock_guard lock(mu_);
  if (!tree_) return std::nullopt;
  for (const auto& section : tree_->SectionNames()) {
    const auto port = read_port(*tree_, section);
    if (!port || *port != qcomm_id) continue;
    std::string image;
    if (tree_->GetValue(section, "Image", image) == 1 && !image.empty()) return image;
  }
  return std::nullopt;
}

std::optional<std::string> ProductsDb::ReadValue(std::string_view section, std::string_view key) const {
  std::lock_guard lock(mu_);
  std::string value;
  if (!tree_ || tree_->GetValue(section, key, value) != 1) return std::nullopt;
  return value;
}

std::vector<uint8_t> ProductsDb::PathPayload() const {
  const std::string cut = path_.substr(0, kProductsPathMaxChars);
  std::vector<uint8_t> out(cut.begin(), cut.end());
  out.push_back(0);
  return out;
}

}  // namespace vr::agent
