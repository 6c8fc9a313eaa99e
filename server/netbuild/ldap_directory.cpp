/*
 * Turns directory queries into plain string lists through a chain of small helpers. open_directory
 * hands back a bound handle, read_root_dse or the subtree search fills a result message, and
 * values_of copies what is wanted out of it before the owning pointers free message and handle.
 * ListComputers may need two or three round trips on one handle, since the search base for the
 * current domain has to come from the root entry first. Nothing is shared between calls. A failing
 * step logs its own reason and ends the call with false.
 */
#include "server/netbuild/ldap_directory.h"

#include <ldap.h>
#include <sys/time.h>

#include <memory>

#include "common/base/bytes.h"

namespace vr::netbuild {
namespace {

constexpr size_t kNameField = 65;  // 64 characters
constexpr size_t kOsField = 255;   // 254 characters

// Unbinding also frees the handle, so this is right for a handle that was opened but never bound.
struct LdapCloser {
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
// Frees the whole result chain. The entries walked below point into it and must not be used after
// it.
struct MessageFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using LdapPtr = std::unique_ptr<LDAP, LdapCloser>;
using MessagePtr = std::unique_ptr<LDAPMessage, MessageFree>;

// Gives the handle a time-out unless the configuration set one.
void default_timeout(LDAP* ld, int option, int seconds) {
  // libldap hands out an allocated copy, or null when no time-out is set, so a copy that is found
  // has to be freed.
  timeval* configured = nullptr;
  if (ldap_get_option(ld, option, &configured) == LDAP_OPT_SUCCESS && configured != nullptr) {
    ldap_memfree(configured);
    return;
  }
  timeval tv{seconds, 0};
  (void)ldap_set_option(ld, option, &tv);
}

// Every value of one attribute of an entry, in order.
std::vector<std::string> values_of(LDAP* ld, LDAPMessage* entry, const char* attribute) {
  std::vector<std::string> out;
  berval** values = ldap_get_values_len(ld, entry, attribute);
  // Null means the entry lacks the attribute, which callers see as an empty list.
  if (values == nullptr) return out;
  // The array ends with a null pointer; each value carries its length, so embedded zero bytes
  // survive.
  for (berval** v = values; *v != nullptr; ++v) out.emplace_back((*v)->bv_val, (*v)->bv_len);
  ldap_value_free_len(values);
  return out;
}

std::string cut(const std::string& text, size_t field) { return text.substr(0, fit_text_length(text, field)); }

using Logger = std::function<void(const std::string&)>;

// An open, anonymously bound connection to the configured directory.
LdapPtr open_directory(const Logger& log) {
  LDAP* raw = nullptr;
  int rc = ldap_initialize(&raw, nullptr);
  // Owned before the result is checked, so each return below releases it.
  LdapPtr ld(raw);
  if (rc != LDAP_SUCCESS || !ld) {
    log(std::string("VRSERVER: the directory cannot be opened: ") + ldap_err2string(rc));
    return nullptr;
  }
  // Referrals are turned off because libldap follows them by default, and a search would then
  // wander to other servers.
  const int version = LDAP_VERSION3;
  (void)ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  (void)ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // Set before the bind, because libldap connects only with the first operation.
  default_timeout(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, LdapDirectory::kDefaultNetworkTimeoutS);
  default_timeout(ld.get(), LDAP_OPT_TIMEOUT, LdapDirectory::kDefaultTimeoutS);
  // An empty password with no name is the anonymous form of a simple bind.
  berval anonymous{0, nullptr};
  rc = ldap_sasl_bind_s(ld.get(), nullptr, LDAP_SASL_SIMPLE, &anonymous, nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) {
    char* uri = nullptr;
    (void)ldap_get_option(ld.get(), LDAP_OPT_URI, &uri);
    log(std::string("VRSERVER: the directory ") + (uri ? uri : "(none configured)") +
        " cannot be reached: " + ldap_err2string(rc));
    if (uri) ldap_memfree(uri);
    return nullptr;
  }
  return ld;
}

// The rootDSE's values of `attribute`; false when it cannot be read.
bool read_root_dse(LDAP* ld, const char* attribute, std::vector<std::string>* out, const Logger& log) {
  char* attrs[] = {const_cast<char*>(attribute), nullptr};
  LDAPMessage* raw = nullptr;
  // An empty base with base scope addresses the rootDSE. Its attributes are operational, so
  // servers return them only when named.
  const int rc = ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr,
                                   nullptr, nullptr, 0, &raw);
  // A failed search can leave a result too.
  MessagePtr res(raw);
  if (rc != LDAP_SUCCESS) {
    log(std::string("VRSERVER: the directory's root entry cannot be read: ") + ldap_err2string(rc));
    return false;
  }
  // A missing attribute still returns true with an empty list; ListComputers relies on that to try
  // namingContexts next.
  if (LDAPMessage* e = ldap_first_entry(ld, res.get())) *out = values_of(ld, e, attribute);
  return true;
}

}  // namespace

bool LdapDirectory::ListDomains(std::vector<std::string>* out) {
  out->clear();
  const auto logger = [this](const std::string& l) { log(l); };
  LdapPtr ld = open_directory(logger);
  return ld && read_root_dse(ld.get(), "namingContexts", out, logger);
}

bool LdapDirectory::ListComputers(const std::string& domain, bool current_domain,
                                  std::vector<DirectoryComputer>* out) {
  out->clear();
  const auto logger = [this](const std::string& l) { log(l); };
  LdapPtr ld = open_directory(logger);
  if (!ld) return false;
  std::string base = domain;
  if (current_domain) {
    std::vector<std::string> contexts;
    if (!read_root_dse(ld.get(), "defaultNamingContext", &contexts, logger)) return false;
    if (contexts.empty() && !read_root_dse(ld.get(), "namingContexts", &contexts, logger)) return false;
    if (contexts.empty()) {
      log("VRSERVER: the directory names no naming context");
      return false;
    }
    base = contexts.front();
  }
  char* attrs[] = {const_cast<char*>("name"), const_cast<char*>("operatingSystem"), nullptr};
  LDAPMessage* raw = nullptr;
  const int rc = ldap_search_ext_s(ld.get(), base.c_str(), LDAP_SCOPE_SUBTREE, kComputerFilter, attrs, 0,
                                   nullptr, nullptr, nullptr, 0, &raw);
  MessagePtr res(raw);
  // A size limit still delivers the entries found before it, so a partial list counts as success.
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    log("VRSERVER: the computers below \"" + base + "\" cannot be listed: " + ldap_err2string(rc));
    return false;
  }
  if (rc == LDAP_SIZELIMIT_EXCEEDED) {
    log("VRSERVER: the directory's size limit ended the list of computers below \"" + base + "\"");
  }
  for (LDAPMessage* e = ldap_first_entry(ld.get(), res.get()); e != nullptr; e = ldap_next_entry(ld.get(), e)) {
    const auto names = values_of(ld.get(), e, "name");
    // A machine without a name cannot be placed; one without an operating system is kept with
    // empty text.
    if (names.empty() || names.front().empty()) continue;
    const auto systems = values_of(ld.get(), e, "operatingSystem");
    out->push_back({cut(names.front(), kNameField), systems.empty() ? std::string() : cut(systems.front(), kOsField)});
  }
  return true;
}

}  // namespace vr::netbuild
