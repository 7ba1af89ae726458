#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/impl.hpp"
#include "support.hpp"

namespace {

TEST(RenderNode, OnlyARenderNodeCounts) {
  struct Case {
    std::vector<std::string> files;
    bool want;
  };
  const Case cases[] = {
      {{}, false},
      {{"card0"}, false},  // display node only: no GPU rendering for us
      {{"by-path", "card0", "renderD128"}, true},
      {{"renderD129"}, true},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    for (const std::string& f : c.files)
      dir.file(f, "");
    EXPECT_EQ(framework::has_render_node(dir.path().string()), c.want)
        << testing::PrintToString(c.files);
  }
  EXPECT_FALSE(framework::has_render_node("/nonexistent/dri"));
}

}  // namespace
