// The tracker wrapper over the real tracker, created from a model folder of plain
// files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bridge/tracker_wrapper.h"

namespace {

const std::string kFolder = VISTREL_TRACKER_MODEL_DIR;

// A folder holding only a copy of the tracker's configuration file: the
// detector and alignment files it names are missing.
class ConfigOnlyFolder {
 public:
  ConfigOnlyFolder() {
    char pattern[] = "/tmp/vistrel_bridge_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    std::ifstream in(kFolder + "/zv_model_config.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(path_ + "/zv_model_config.ini", std::ios::binary) << text.str();
  }
  ~ConfigOnlyFolder() {
    unlink((path_ + "/zv_model_config.ini").c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(TrackerWrapper, PlainFileCreationFromTheModelFolder) {
  DQ::BindRealTracker();
  ConfigOnlyFolder configOnly;
  struct Row {
    const char* what;
    const char* dir;
    const char* config;
    bool created;
    bool anyFailure;  // a creation failure whose code is the tracker's own
    int status;
  } rows[] = {
      {"the model folder", kFolder.c_str(), "zv_model_config.ini", true, false, 0},
      // The plain-file reader's code for a file it cannot open comes through.
      {"no such configuration file", kFolder.c_str(), "none.ini", false, false, -10},
      {"no such folder", "/nonexistent/face-tracker-v003", "zv_model_config.ini", false, false, -10},
      {"networks missing", configOnly.path().c_str(), "zv_model_config.ini", false, true, 0},
      {"null folder", nullptr, "zv_model_config.ini", false, false, -1},
      {"null file name", kFolder.c_str(), nullptr, false, false, -1},
  };
  std::vector<uint8_t> grey(size_t(96) * 96 * 3, 128);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    DqZvFaceTrackerManager wrapper;
    const int rc = wrapper.initZvTracker(r.dir, r.config);
    zv_image_t image{grey.data(), 96, 96, 0};
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = -5;
    if (r.created) {
      EXPECT_EQ(rc, 0);
      ASSERT_NE(wrapper.handle(), nullptr);
      EXPECT_EQ(wrapper.setParam(6), 0);
      EXPECT_EQ(wrapper.track(image, &faces, &count), 0);
      EXPECT_EQ(count, 0);  // a grey picture holds no face
      wrapper.releaseTrackedFaces(faces);
      EXPECT_EQ(wrapper.destroy(), 0);
    } else {
      if (r.anyFailure) {
        EXPECT_NE(rc, 0);
      } else {
        EXPECT_EQ(rc, r.status);
      }
      EXPECT_EQ(wrapper.handle(), nullptr);
      EXPECT_EQ(wrapper.setParam(6), -1);
      EXPECT_EQ(wrapper.track(image, &faces, &count), -1);
      EXPECT_EQ(faces, nullptr);
      EXPECT_EQ(count, -5);
      EXPECT_EQ(wrapper.destroy(), 0);
    }
  }
  DQ::SetTrackerApi(nullptr);
}

}  // namespace
