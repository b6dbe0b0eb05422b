/*
 * Holds the fixed table of model files and checks or removes the set on disk. The functions derive
 * their paths from the models folder passed in and keep no state, so each call looks at the disk
 * afresh. A set counts as installed only when its marker and the sizes in the table both match;
 * staging_dir names a separate sibling folder that this check does not look at.
 */
#include "vocira/diarize/speaker_models.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace vocira_diarize::models {
namespace {

namespace fs = std::filesystem;

// The sizes add up to 11,242,906, the value of kTotalBytes, so a change to an entry must be
// carried over there. The array length has to follow the number of entries as well.
const std::array<SpeakerModelFile, 20> kFiles = {{
    {"speaker_segmenter/pyannote-v3/W8A16/SpeakerSegmenter.mlmodelc/analytics/coremldata.bin", 243},
    {"speaker_segmenter/pyannote-v3/W8A16/SpeakerSegmenter.mlmodelc/coremldata.bin", 497},
    {"speaker_segmenter/pyannote-v3/W8A16/SpeakerSegmenter.mlmodelc/metadata.json", 3757},
    {"speaker_segmenter/pyannote-v3/W8A16/SpeakerSegmenter.mlmodelc/model.mil", 193092},
    {"speaker_segmenter/pyannote-v3/W8A16/SpeakerSegmenter.mlmodelc/weights/weight.bin", 1520986},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedder.mlmodelc/analytics/coremldata.bin", 243},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedder.mlmodelc/coremldata.bin", 370},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedder.mlmodelc/metadata.json", 2367},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedder.mlmodelc/model.mil", 451487},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedder.mlmodelc/weights/weight.bin", 6661888},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedderPreprocessor.mlmodelc/analytics/coremldata.bin", 243},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedderPreprocessor.mlmodelc/coremldata.bin", 330},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedderPreprocessor.mlmodelc/metadata.json", 1979},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedderPreprocessor.mlmodelc/model.mil", 14224},
    {"speaker_embedder/pyannote-v3/W8A16/SpeakerEmbedderPreprocessor.mlmodelc/weights/weight.bin", 2181696},
    {"speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc/analytics/coremldata.bin", 243},
    {"speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc/coremldata.bin", 327},
    {"speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc/metadata.json", 1766},
    {"speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc/model.mil", 8128},
    {"speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc/weights/weight.bin", 199040},
}};

// The result is a view into the argument and must not outlive it. For " ab\n" the first kept index
// is 1 and the last is 2, which gives a length of 2; text of white space alone gives an empty
// view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// The span refers to a table with static storage, so callers may keep it.
std::span<const SpeakerModelFile> files() { return kFiles; }

fs::path installed_dir(const fs::path& models_dir) { return models_dir / "speakerkit"; }
fs::path staging_dir(const fs::path& models_dir) { return models_dir / "speakerkit.part"; }

bool is_installed(const fs::path& models_dir) {
  const fs::path dir = installed_dir(models_dir);
  std::ifstream marker(dir / "REVISION", std::ios::binary);
  if (!marker) return false;
  // The marker is 40 characters; anything far longer is not ours.
  std::string text(256, '\0');
  // A short marker ends this read early and sets the stream's fail state, which is expected here.
  // gcount still tells how much arrived: a 40-character revision with a line feed leaves 41 bytes,
  // and trimming removes the last.
  marker.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(marker.gcount()));
  if (trim(text) != kRevision) return false;
  // Only sizes are compared and no contents are read, which keeps the check quick. A partly
  // written file fails it by being too short.
  for (const auto& file : kFiles) {
    std::error_code ec;
    const auto size = fs::file_size(dir / fs::path(std::string(file.path)), ec);
    // The error code form does not throw for a missing or unreadable file, which is how the check
    // can simply answer false.
    if (ec || size != file.size) return false;
  }
  return true;
}

vocira_core::Status remove(const fs::path& models_dir) {
  const fs::path dir = installed_dir(models_dir);
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link in this place still counts as
  // present. remove_all likewise deletes a link without touching what it points to.
  const auto status = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(status)) return {};
  fs::remove_all(dir, ec);
  // A failure can come after some entries are already gone, so the set may be left incomplete.
  if (ec) return vocira_core::Err(ec.message());
  return {};
}

}  // namespace vocira_diarize::models
