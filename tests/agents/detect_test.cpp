/*
 * Pins the exact JSON text made from hand-filled detection results, so no tool has to be
 * installed.
 */
#include "agents/detect.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(DetectionText, LayoutKeysAndEscapes) {
    AgentDetection a;
    a.of("claude") = {true, R"(C:\Users\me\AppData\Roaming\npm\claude.cmd)", "2.0.1 (Claude <Code> & co)\nline two",
                      true};
    // An empty path or version leaves its key out instead of printing an empty string. The entry
    // set through "agy" is printed under "antigravity".
    a.of("codex") = {false, "", "", true};
    a.of("agy") = {true, "/opt/agy/bin/agy", "", false};
    EXPECT_EQ(detectionText(a), R"({
  "claude": {
    "found": true,
    "path": "C:\\Users\\me\\AppData\\Roaming\\npm\\claude.cmd",
    "version": "2.0.1 (Claude \u003cCode\u003e \u0026 co)\nline two",
    "config_dir_present": true
  },
  "codex": {
    "found": false,
    "config_dir_present": true
  },
  "antigravity": {
    "found": true,
    "path": "/opt/agy/bin/agy",
    "config_dir_present": false
  }
})");
}

}  // namespace
}  // namespace korvane
