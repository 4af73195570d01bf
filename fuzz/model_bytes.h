// Runs a whole model given as one byte string: the first two bytes (little-endian)
// give the length of the description, the bytes after it are the weights. The
// network is built on the ARM device and run once. Models whose inputs exceed a
// small bound are skipped so that each run stays quick. Shared by the fuzz target
// and the regression test of its findings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/blob.h"
#include "engine/core/engine.h"

inline void RunModelBytes(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t text_size = std::min<size_t>(size - 2, static_cast<size_t>(data[0] | (data[1] << 8)));
  vekliveness::ModelConfig model;
  model.params = {std::string(reinterpret_cast<const char*>(data + 2), text_size),
                  std::string(reinterpret_cast<const char*>(data + 2 + text_size), size - 2 - text_size)};
  vekliveness::VEK vek;
  if (vek.Init(model) != 0) return;
  vekliveness::InputShapesMap shapes;
  vek.GetModelInputShapesMap(shapes);
  for (const auto& entry : shapes) {
    int64_t count = 1;
    for (int d : entry.second) count *= d;
    if (entry.second.size() != 4 || count > 4096) return;
  }
  vekliveness::NetworkConfig config;
  vekliveness::Status status;
  auto instance = vek.CreateInst(config, status);
  if (!instance) return;
  vekliveness::BlobMap inputs;
  instance->GetAllInputBlobs(inputs);
  for (const auto& entry : inputs) {
    if (!entry.second || !entry.second->GetHandle().base) continue;
    *static_cast<float*>(vekliveness::HandleAddress(entry.second->GetHandle())) = 1.0f;
  }
  instance->Forward();
}
