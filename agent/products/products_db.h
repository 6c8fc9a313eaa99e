// The products database: `products.dat` in the agent's program folder, the list
// of the products installed on this machine that the agent manages.
//
// The file is an ini tree whose sections are tree items linked by their `Parent`
// key, rooted at [Root]. A product section (any name) holds `Parent` = "root"
// for a product at the top, `Name`, `Version`, `Date` (texts for reports),
// `Image` (full path of the product's program) and `qCommID` (the qcomm port on
// which that program listens). The products' installers write the sections; the
// agent only reads them.
//
// A ProductsDb keeps the tree loaded for the agent's whole run. The receiver
// reloads it (message 401), the executors read it (routing, "getproducts"), so
// every access takes the object's lock; readers get copies, never the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr {
class IniTreeDb;
}

namespace vr::agent {

// The text of a new products.dat: [Root] alone (tabs before '=', one empty line
// at the end).
inline constexpr std::string_view kProductsTemplate =
    "[Root]\nName\t= InstalledProducts\nDatabaseVersion\t= 1.0\nState\t= 1\n"
    "Parent\t= null\nType\t= label\nValue\t= 0\n\n";

// The longest products.dat path sent with 8062 (its NUL follows).
inline constexpr size_t kProductsPathMaxChars = 1023;

struct ProductInfo {
  std::string section;
  std::string name;
  std::string version;  // empty when the section has none
  std::string date;
};

class ProductsDb {
 public:
  // `path` is products.dat, `backup_path` products.dat.bak.
  ProductsDb(std::string path, std::string backup_path);
  ~ProductsDb();
  ProductsDb(const ProductsDb&) = delete;
  ProductsDb& operator=(const ProductsDb&) = delete;

  // Start-up: when products.dat is not a file, the backup is copied back, else
  // the template is written (atomically). Then the file is loaded and, when it
  // loaded, copied to the backup. 0 done (a file that exists but cannot be parsed leaves the tree
  // empty and the agent runs on); -1 products.dat could neither be restored nor
  // created.
  [[nodiscard]] int Open();

  // Message 401: frees the tree and loads the file again. True loaded; false
  // when it cannot be loaded (the tree is then empty; the caller stops the agent).
  [[nodiscard]] bool Reload();
  // Frees the tree (agent stop).
  void Free();

  const std::string& path() const { return path_; }
  const std::string& backup_path() const { return backup_path_; }
  bool loaded() const;

  // Products at the top of the tree: sections in file order whose `Parent` is
  // "root" (any case) and that have a `Name`.
  std::vector<ProductInfo> InstalledProducts() const;

  // The program that receives tasks on qcomm port `qcomm_id`: the `Image` of the
  // first section (file order) whose `qCommID` equals it and that has an `Image`.
  // nullopt when no section matches or the tree is not loaded.
  std::optional<std::string> FindProgramForPort(uint32_t qcomm_id) const;

  // A text value of any section (one pair of enclosing quotes removed); nullopt
  // when the tree is not loaded or the key is missing.
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;

  // The 8062 payload: the path of products.dat cut to kProductsPathMaxChars
  // characters, then its NUL.
  std::vector<uint8_t> PathPayload() const;

 private:
  const std::string path_;
  const std::string backup_path_;
  mutable std::mutex mu_;
  std::unique_ptr<IniTreeDb> tree_;  // guarded by mu_; null when not loaded
};

}  // namespace vr::agent
