// Creation of the tracker, detector and alignment from generated model folders,
// and every way a folder can be wrong.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#include "rawfile/raw_file_manager.h"
#include "temp_folder.h"
#include "tools/model_writer.h"
#include "tools/tracker_models.h"
#include "tracking/face_alignment_api.h"
#include "tracking/face_detector_api.h"
#include "tracking/face_tracker_api.h"
#include "tracking/logger.h"
#include "tracking/model_cipher.h"

namespace {

const std::string kFolder = VISTREL_TRACKER_MODEL_DIR;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A copy of the generated folder in a temporary folder, to be spoilt.
class FolderCopy {
 public:
  FolderCopy() {
    mkdir((tmp_.path() + "/m").c_str(), 0755);
    mkdir((tmp_.path() + "/m/detect").c_str(), 0755);
    mkdir((tmp_.path() + "/m/align").c_str(), 0755);
    for (const char* f : {"zv_model_config.ini", "detect/detect.ini", "detect/acn18.proto",
                          "detect/acn18.model", "detect/acn36.proto", "detect/acn36.model",
                          "align/align.ini", "align/sparse.proto", "align/sparse.model",
                          "align/eye.proto", "align/eye.model"}) {
      Put(f, Read(kFolder + "/" + f));
    }
  }
  std::string path() const { return tmp_.path() + "/m"; }
  void Put(const std::string& name, const std::string& bytes) { tmp_.Write("m/" + name, bytes); }
  void Remove(const std::string& name) { unlink((path() + "/" + name).c_str()); }
  int Create() {
    void* handle = reinterpret_cast<void*>(1);
    const int r = Zv_face_tracker_create_handle_liveness(&handle, path().c_str(), "zv_model_config.ini");
    if (r == 0) Zv_face_tracker_destroy_handle_liveness(handle);
    else EXPECT_EQ(handle, reinterpret_cast<void*>(1));  // not written on failure
    return r;
  }

 private:
  TempFolder tmp_;
};

TEST(ModelFolderTest, GeneratedFolderCreatesEveryPart) {
  void* tracker = nullptr;
  ASSERT_EQ(Zv_face_tracker_create_handle_liveness(&tracker, kFolder.c_str(), "zv_model_config.ini"), 0);
  TrackerParam p{};
  ASSERT_EQ(Zv_face_tracker_get_param_liveness(tracker, &p), 0);
  EXPECT_EQ(p.min_face_size, 34);
  EXPECT_EQ(p.max_face_size, 9999999);
  EXPECT_EQ(p.largest_face_first, 0);
  EXPECT_TRUE(p.keep_raw_boxes);
  EXPECT_FLOAT_EQ(p.score_threshold, 0.9f);
  Zv_face_tracker_destroy_handle_liveness(tracker);

  // Through the raw-file reader over the folder, as the host does.
  NativeResourceManager* manager = VistrelResourceManagerForFolder(kFolder.c_str());
  ASSERT_NE(manager, nullptr);
  OHRawFile io(manager);
  ASSERT_EQ(Zv_face_tracker_create_handle_io_liveness(&tracker, ".", "zv_model_config.ini", &io), -1)
      << "'./' names are not plain names inside the folder";
  void* detector = nullptr;
  ASSERT_EQ(Zv_face_detector_create_handle_io_liveness(&detector, "detect", "detect.ini", &io), 0);
  Zv_face_detector_destroy_handle_liveness(detector);
  EXPECT_EQ(Zv_face_tracker_create_handle_io_liveness(&tracker, "detect", "../zv_model_config.ini", &io), -1);
  EXPECT_EQ(Zv_face_tracker_create_handle_io_liveness(&tracker, kFolder.c_str(), "zv_model_config.ini", nullptr), -1);
  OH_ResourceManager_ReleaseNativeResourceManager(manager);

  // The host's way: raw files rooted above the folder, the folder named.
  const std::string parent = kFolder.substr(0, kFolder.rfind('/'));
  manager = VistrelResourceManagerForFolder(parent.c_str());
  ASSERT_NE(manager, nullptr);
  OHRawFile raw(manager);
  ASSERT_EQ(Zv_face_tracker_create_handle_io_liveness(&tracker, "face-tracker-v003", "zv_model_config.ini", &raw), 0);
  Zv_face_tracker_destroy_handle_liveness(tracker);
  // A folder named with a trailing "/" gives "face-tracker-v003//detect/...": the
  // doubled separator reads as one, as it does for plain files.
  ASSERT_EQ(Zv_face_tracker_create_handle_io_liveness(&tracker, "face-tracker-v003/", "zv_model_config.ini", &raw), 0);
  Zv_face_tracker_destroy_handle_liveness(tracker);
  OH_ResourceManager_ReleaseNativeResourceManager(manager);
}

// Links inside the raw-file folder, as a packaged app may hold them: the model
// folder named through a link to a sibling folder, network files that are links
// to other files of the folder. Links out of the folder, absolute links and link
// loops fail creation.
TEST(ModelFolderTest, LinksInsideTheRawFileFolderLoad) {
  // How the row's link is made. Rows that link a file of the copy "m" name the
  // model folder through a plain link "face-tracker-v003" -> "m".
  enum Kind {
    kNamed,       // "face-tracker-v003" -> target
    kNamedAbsolute,  // "face-tracker-v003" -> the absolute path of "m"
    kBeside,       // the file moves to "<file>.v2"; the file becomes a link to that
    kAbsolute,     // the same with the absolute path of "<file>.v2"
    kElsewhere,    // the file moves to the target (from the file's folder); a link to it
    kOut,          // the file moves out of the raw-file folder; a relative link to it
    kLoop,         // the file becomes a link to "<file>.again", a link back to it
  };
  const struct {
    const char* what;
    Kind kind;
    const char* file;
    const char* target;
    int code;
  } cases[] = {
      {"folder name a link to a sibling folder", kNamed, "", "m", 0},
      {"folder name a link with a trailing /", kNamed, "", "m/", 0},
      {"detector weights a link beside them", kBeside, "detect/acn18.model", "", 0},
      {"eye description a link through another folder", kElsewhere, "align/eye.proto", "../detect/eye.proto", 0},
      {"detector description a link out of the folder", kOut, "detect/acn36.proto", "", -1},
      {"folder name an absolute link", kNamedAbsolute, "", "", -1},
      {"weights an absolute link to a file inside", kAbsolute, "align/sparse.model", "", -1},
      {"folder name a link loop", kNamed, "", "face-tracker-v003", -1},
      {"weights in a loop of two links", kLoop, "detect/acn36.model", "", -1},
  };
  const Logger::ScopedSink quiet(0, [](int, const std::string&) {});
  for (const auto& c : cases) {
    FolderCopy folder;
    TempFolder outside;
    const std::string root = folder.path().substr(0, folder.path().rfind('/'));
    const std::string named = root + "/face-tracker-v003";
    const std::string file = folder.path() + "/" + c.file;
    const std::string base = std::string(c.file).substr(std::string(c.file).rfind('/') + 1);
    std::string link = file, target;
    switch (c.kind) {
      case kNamed:
        link = named;
        target = c.target;
        break;
      case kNamedAbsolute:
        link = named;
        target = folder.path();
        break;
      case kBeside:
      case kAbsolute:
        ASSERT_EQ(rename(file.c_str(), (file + ".v2").c_str()), 0) << c.what;
        target = c.kind == kBeside ? base + ".v2" : file + ".v2";
        break;
      case kElsewhere:
        target = c.target;
        ASSERT_EQ(rename(file.c_str(), (file.substr(0, file.rfind('/') + 1) + target).c_str()), 0) << c.what;
        break;
      case kOut:
        ASSERT_EQ(rename(file.c_str(), (outside.path() + "/" + base).c_str()), 0) << c.what;
        // From m/detect: up to m, to the raw-file folder, above it, into "outside".
        target = "../../../" + outside.path().substr(outside.path().rfind('/') + 1) + "/" + base;
        break;
      case kLoop:
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_EQ(symlink(base.c_str(), (file + ".again").c_str()), 0);
        target = base + ".again";
        break;
    }
    if (link != named) {
      ASSERT_EQ(symlink("m", named.c_str()), 0);
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << c.what;

    NativeResourceManager* manager = VistrelResourceManagerForFolder(root.c_str());
    ASSERT_NE(manager, nullptr);
    OHRawFile raw(manager);
    void* tracker = reinterpret_cast<void*>(1);
    EXPECT_EQ(Zv_face_tracker_create_handle_io_liveness(&tracker, "face-tracker-v003", "zv_model_config.ini", &raw),
              c.code)
        << c.what;
    if (c.code == 0) Zv_face_tracker_destroy_handle_liveness(tracker);
    OH_ResourceManager_ReleaseNativeResourceManager(manager);
  }
}

TEST(ModelFolderTest, DescriptionsDecipherToTheWritersText) {
  vistrel::modelwriter::Model m;
  m.inputs = {{"data", {1, 1, 4, 4}}};
  m.outputs = {"out"};
  m.layers = {vistrel::modelwriter::Relu("relu", "data", "out")};
  const std::string text = vistrel::modelwriter::WriteDescription(m);
  const auto key = vistrel::tracking::ModelDescriptionKey();
  const std::string enciphered = vistrel::tracking::EncipherModelDescription(text, key);
  EXPECT_NE(enciphered.substr(0, text.size()), text);
  std::string padded = text;
  padded.resize((text.size() + 7) / 8 * 8, '\0');
  EXPECT_EQ(vistrel::tracking::DecipherModelDescription(enciphered), padded);
  // The generated files decipher to descriptions (they start with the header line).
  const std::string proto = vistrel::tracking::DecipherModelDescription(Read(kFolder + "/align/sparse.proto"));
  EXPECT_EQ(proto.rfind("\"1 ", 0), 0u);
}

TEST(ModelFolderTest, BrokenFoldersFailWithTheirCodes) {
  const struct {
    const char* what;
    const char* file;
    const char* content;  // null: remove the file
    int code;
  } cases[] = {
      {"tracker configuration missing", "zv_model_config.ini", nullptr, -10},
      {"tracker configuration empty", "zv_model_config.ini", "", -12},
      {"output_point_num other than 130", "zv_model_config.ini",
       "detect_path=detect\ndetect_cfg=detect.ini\nalign_path=align\nalign_cfg=align.ini\noutput_point_num=129\n", -1},
      {"detector configuration missing", "detect/detect.ini", nullptr, -10},
      {"detector key missing", "detect/detect.ini", "proto1=acn18.proto\nmodel1=acn18.model\nproto2=acn36.proto\n", -10},
      {"weight file missing", "detect/acn36.model", nullptr, -10},
      {"weight file empty", "detect/acn18.model", "", -12},
      {"weight file truncated", "detect/acn18.model", "\x02\x00\xbc\xfa\x03", 0x4001},
      {"description not enciphered with our key", "detect/acn18.proto", "\"1 1 1 4206624772 ,\"\n", 0x4001},
      {"alignment type other than sparse", "align/align.ini",
       "sparse_proto=sparse.proto\nsparse_model=sparse.model\ntype=dense\neye_proto=eye.proto\neye_model=eye.model\n", -1},
      {"eye network missing", "align/eye.model", nullptr, -10},
      {"sparse description missing", "align/sparse.proto", nullptr, -10},
  };
  for (const auto& c : cases) {
    FolderCopy folder;
    if (c.content) folder.Put(c.file, c.content);
    else folder.Remove(c.file);
    const int code = folder.Create();
    if (c.code == 0x4001) {
      EXPECT_GT(code, 0) << c.what;  // an engine status
    } else {
      EXPECT_EQ(code, c.code) << c.what;
    }
  }
}

// Networks that load but do not produce what their decoder reads, and crop
// scales that are not numbers (no crop can use them): creation fails with -1 and
// a line naming the file, instead of a tracker that finds no face on any frame.
TEST(ModelFolderTest, MismatchedNetworksFailCreation) {
  const std::string align_keys = "type=sparse\nversion=synthetic-1\n";
  const struct {
    const char* what;
    const char* file;
    std::string content;
    const char* named;  // the file the log line names
  } cases[] = {
      {"first and second detector networks swapped", "detect/detect.ini",
       "proto1=acn36.proto\nmodel1=acn36.model\nproto2=acn18.proto\nmodel2=acn18.model\n", "acn36.proto"},
      {"first detector network twice", "detect/detect.ini",
       "proto1=acn18.proto\nmodel1=acn18.model\nproto2=acn18.proto\nmodel2=acn18.model\n", "acn18.proto"},
      {"sparse and eye networks swapped", "align/align.ini",
       align_keys + "sparse_proto=eye.proto\nsparse_model=eye.model\neye_proto=sparse.proto\n"
                    "eye_model=sparse.model\nsparse_scale=1.3\neye_scale=2.0\n", "eye.proto"},
      {"sparse network twice", "align/align.ini",
       align_keys + "sparse_proto=sparse.proto\nsparse_model=sparse.model\neye_proto=sparse.proto\n"
                    "eye_model=sparse.model\nsparse_scale=1.3\neye_scale=2.0\n", "sparse.proto"},
      {"sparse_scale infinite", "align/align.ini",
       align_keys + "sparse_proto=sparse.proto\nsparse_model=sparse.model\neye_proto=eye.proto\n"
                    "eye_model=eye.model\nsparse_scale=-inf\neye_scale=2.0\n", "sparse_scale"},
      {"eye_scale not a number", "align/align.ini",
       align_keys + "sparse_proto=sparse.proto\nsparse_model=sparse.model\neye_proto=eye.proto\n"
                    "eye_model=eye.model\nsparse_scale=1.3\neye_scale=nan\n", "eye_scale"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    const Logger::ScopedSink capture(0, [&lines](int, const std::string& t) { lines.push_back(t); });
    FolderCopy folder;
    folder.Put(c.file, c.content);
    EXPECT_EQ(folder.Create(), -1) << c.what;
    bool named = false;
    for (const std::string& line : lines) named |= line.find(c.named) != std::string::npos;
    EXPECT_TRUE(named) << c.what;
  }
}

// Files past the size caps (configuration 64 KiB, description 1 MiB, weights
// 64 MiB) fail creation with -1 before they are read, through plain files and
// through the raw-file reader alike.
TEST(ModelFolderTest, OversizedFilesAreRefused) {
  const struct {
    const char* what;
    const char* file;
    off_t size;
  } cases[] = {
      {"tracker configuration over 64 KiB", "zv_model_config.ini", (off_t(64) << 10) + 1},
      {"detector description over 1 MiB", "detect/acn18.proto", (off_t(1) << 20) + 1},
      {"alignment description over 1 MiB", "align/eye.proto", (off_t(1) << 20) + 1},
      {"weights over 64 MiB", "align/sparse.model", (off_t(64) << 20) + 1},
  };
  const Logger::ScopedSink quiet(0, [](int, const std::string&) {});
  for (const auto& c : cases) {
    FolderCopy folder;
    // Extended with zeros (a sparse file: nothing is written); a configuration
    // stays valid, its tail being empty lines.
    const std::string name = folder.path() + "/" + c.file;
    if (std::string(c.file) == "zv_model_config.ini") {
      folder.Put(c.file, Read(kFolder + "/zv_model_config.ini") + std::string(size_t(c.size), '\n'));
    } else {
      ASSERT_EQ(truncate(name.c_str(), c.size), 0) << c.what;
    }
    EXPECT_EQ(folder.Create(), -1) << c.what;
    const std::string parent = folder.path().substr(0, folder.path().rfind('/'));
    NativeResourceManager* manager = VistrelResourceManagerForFolder(parent.c_str());
    ASSERT_NE(manager, nullptr);
    OHRawFile raw(manager);
    void* tracker = reinterpret_cast<void*>(1);
    EXPECT_EQ(Zv_face_tracker_create_handle_io_liveness(&tracker, "m", "zv_model_config.ini", &raw), -1)
        << c.what;
    EXPECT_EQ(tracker, reinterpret_cast<void*>(1));
    OH_ResourceManager_ReleaseNativeResourceManager(manager);
  }
}

// A reader that runs out of memory: creation fails with -1 instead of aborting.
class OutOfMemoryReader : public IO {
 public:
  int read(const std::string&, std::string&) override { throw std::bad_alloc(); }
};

TEST(ModelFolderTest, AllocationFailureFailsCreation) {
  OutOfMemoryReader io;
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(Zv_face_tracker_create_handle_io_liveness(&handle, "m", "zv_model_config.ini", &io), -1);
  EXPECT_EQ(Zv_face_detector_create_handle_io_liveness(&handle, "m/detect", "detect.ini", &io), -1);
  EXPECT_EQ(Zv_face_alignment_tiny_create_handle_io_liveness(&handle, "m/align", "align.ini", &io), -1);
  EXPECT_EQ(handle, reinterpret_cast<void*>(1));
}

TEST(ModelFolderTest, DetectorAndAlignmentArgumentCodes) {
  void* detector = nullptr;
  ASSERT_EQ(Zv_face_detector_create_handle_liveness(&detector, (kFolder + "/detect").c_str(), "detect.ini"), 0);
  DetectorParam p{};
  EXPECT_EQ(Zv_face_detector_get_default_param_liveness(nullptr, &p), -99);
  ASSERT_EQ(Zv_face_detector_get_default_param_liveness(detector, &p), 0);
  EXPECT_EQ(p.min_face_size, 34);
  unsigned char pixels[16 * 16 * 3] = {};
  zv_rect_t* rects = reinterpret_cast<zv_rect_t*>(1);
  int count = 7;
  zv_image_t image{pixels, 16, 16, 0};
  EXPECT_EQ(Zv_face_detector_detect_liveness(nullptr, &image, &p, &rects, &count), -99);
  EXPECT_EQ(rects, nullptr);
  EXPECT_EQ(count, 0);
  image.data = nullptr;
  EXPECT_EQ(Zv_face_detector_detect_liveness(detector, &image, &p, &rects, &count), -111);
  image = {pixels, 16, 16, 2};
  EXPECT_EQ(Zv_face_detector_detect_liveness(detector, &image, &p, &rects, &count), -110);
  image.format = 3;
  EXPECT_EQ(Zv_face_detector_detect_liveness(detector, &image, &p, &rects, &count), -110);
  EXPECT_STREQ(Zv_face_detector_get_version_liveness(), "");
  Zv_face_detector_release_rects_liveness(nullptr);
  Zv_face_detector_destroy_handle_liveness(nullptr);
  Zv_face_detector_destroy_handle_liveness(detector);

  void* alignment = nullptr;
  ASSERT_EQ(Zv_face_alignment_tiny_create_handle_liveness(&alignment, (kFolder + "/align").c_str(), "align.ini"), 0);
  EXPECT_EQ(Zv_face_alignment_tiny_set_threshold_liveness(alignment, 1.5f), -1);
  EXPECT_EQ(Zv_face_alignment_tiny_set_threshold_liveness(alignment, -0.1f), -1);
  EXPECT_EQ(Zv_face_alignment_tiny_set_threshold_liveness(alignment, 0.f), 0);
  EXPECT_EQ(Zv_face_alignment_tiny_set_threshold_liveness(nullptr, 0.5f), -99);
  EXPECT_EQ(Zv_face_alignment_tiny_set_mode_liveness(nullptr, 0), -99);
  EXPECT_EQ(Zv_face_alignment_tiny_reset_liveness(nullptr), -99);
  FaceShape shape{};
  const int32_t counts[7] = {8, 8, 22, 22, 41, 7, 6};
  std::copy(counts, counts + 7, shape.counts);
  EXPECT_EQ(Zv_face_alignment_tiny_get_face_shape_3d_liveness(alignment, &shape, false, nullptr, 0, 0, 0), 0);
  shape.counts[6] = 7;
  EXPECT_EQ(Zv_face_alignment_tiny_get_face_shape_3d_liveness(alignment, &shape, false, nullptr, 0, 0, 0), -110);
  image = {nullptr, 16, 16, 0};
  EXPECT_EQ(Zv_face_alignment_tiny_track_liveness(alignment, &image, 0, {0, 0, 8, 8}, &shape), -111);
  EXPECT_EQ(Zv_face_alignment_tiny_track_liveness(nullptr, &image, 0, {0, 0, 8, 8}, &shape), -99);
  image = {pixels, 16, 16, 7};
  EXPECT_EQ(Zv_face_alignment_tiny_track_liveness(alignment, &image, 0, {0, 0, 8, 8}, &shape), -110);
  image.format = 3;
  EXPECT_EQ(Zv_face_alignment_tiny_align_liveness(alignment, &image, {0, 0, 8, 8}, &shape), -110);
  EXPECT_STREQ(Zv_face_alignment_tiny_get_version_liveness(), "");
  Zv_face_alignment_tiny_destroy_handle_liveness(alignment);
}

}  // namespace
