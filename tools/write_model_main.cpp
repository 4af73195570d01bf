// vistrel_write_model: writes one of the demo models as a network description text
// and a weight file.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/demo_models.h"

namespace {

// Prints the usage line and every demo model name to stderr. Exit status 2 marks a wrong command
// line, as against 1 for a failed write.
int Usage() {
  std::fprintf(stderr, "usage: vistrel_write_model <model> <description-out> <weights-out>\nmodels:");
  for (const auto& n : vistrel::modelwriter::DemoModelNames()) std::fprintf(stderr, " %s", n.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

// Writes the bytes unchanged, since binary mode does no newline translation. The stream state
// after the write is false if the file could not be opened or the write failed.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  vistrel::modelwriter::Model model;
  // An unknown model name counts as a usage error, not a write failure.
  if (!vistrel::modelwriter::DemoModel(argv[1], &model)) return Usage();
  std::string text, weights, error;
  if (!vistrel::modelwriter::WriteModel(model, &text, &weights, &error)) {
    std::fprintf(stderr, "cannot write model: %s\n", error.c_str());
    return 1;
  }
  // The check short-circuits, so when the description file fails the weight file is never
  // attempted.
  if (!WriteFile(argv[2], text) || !WriteFile(argv[3], weights)) {
    std::fprintf(stderr, "cannot write the output files\n");
    return 1;
  }
  std::printf("%s: %zu description bytes, %zu weight bytes\n", argv[1], text.size(), weights.size());
  return 0;
}
