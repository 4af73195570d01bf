// Packs a face-tracker model folder into one seed of fuzz_tracking_folder:
// `fuzz_pack_tracking_folder <folder> <seed file>`.
#include <fstream>
#include <sstream>

#include "tracking/model_cipher.h"
#include "tracking_folder_format.h"

// Each file named by FileNames is read from the folder, in that order, and written as one Join
// record. The program returns 2 unless it gets exactly a folder and a seed path.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::vector<std::string> files;
  for (const std::string& name : fuzzfolder::FileNames()) {
    std::ifstream in(std::string(argv[1]) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    if (fuzzfolder::IsDescription(name)) {
      // Trailing NUL bytes left by deciphering are stripped, so the seed holds the plain
      // description text that the fuzz target enciphers again.
      bytes = vistrel::tracking::DecipherModelDescription(bytes);
      while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    }
    files.push_back(bytes);
  }
  std::ofstream(argv[2], std::ios::binary) << fuzzfolder::Join(files);
  return 0;
}
