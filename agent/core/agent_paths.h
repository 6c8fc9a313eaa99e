// The agent's folders and files, all below its program folder (VR_HOME).
#pragma once

#include <string>

namespace vr::agent {

struct AgentPaths {
  std::string program;        // no trailing '/'
  std::string temp;           // "Temp": emptied at every start
  std::string templates;      // "Task Templates"
  std::string results;        // "Task Results"
  std::string alerts;         // "Alerts" (the alert files of the local product)
  std::string log;            // "vragent.log"
  std::string products;       // "products.dat"
  std::string products_bak;   // "products.dat.bak"
  std::string ini;            // "vragent.ini"
  std::string ini_lock;       // "vragent.ini.lock": taken around every change of vragent.ini

  static AgentPaths under(const std::string& program_folder);
};

}  // namespace vr::agent
