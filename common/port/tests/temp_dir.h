// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include "common/base/testing/temp_dir.h"

namespace vr::test {

class TempDir : public vr::testing::TempDir {
 public:
  TempDir() : vr::testing::TempDir("vrport") {}
};

}  // namespace vr::test
