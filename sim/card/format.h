#pragma once
// Host-side formatter for the simulation's card images (the firmware never
// formats). Makes FAT12, FAT16 and FAT32 volumes without a partition table;
// the FAT type follows from the cluster count (fewer than 4085 clusters:
// FAT12, fewer than 65525: FAT16, else FAT32), so a requested type that the
// size cannot give is refused rather than written with a mismatched layout.
#include <cstdint>
#include <string>
#include <vector>

#include "block_device.h"

namespace card {

enum class FatType { Auto = 0, Fat12 = 12, Fat16 = 16, Fat32 = 32 };

// The type the FAT rules give a volume of this many data clusters.
FatType type_for_clusters(uint32_t clusters);

struct FormatOptions {
  FatType type = FatType::Auto;     // Auto: FAT12 up to 4 MiB, FAT16 up to 512 MiB, FAT32 above
  uint8_t sectors_per_cluster = 0;  // 0: chosen from the size
  uint32_t clusters = 0;            // nonzero: size the volume for exactly this many clusters
  uint8_t fats = 2;
  uint16_t root_entries = 512;      // FAT12/16 root directory size
  uint32_t volume_id = 0x20210305;
  // Creation and modification stamp of the root files, packed as the file
  // system's time hook gives it: 2000-01-01 00:00:00.
  uint32_t stamp = (20u << 25) | (1u << 21) | (1u << 16);
};

// A file placed in the root directory by the formatter. The name must be a
// plain 8.3 name whose base and extension are each all upper or all lower
// case ("config.txt", "README.TXT").
struct RootFile {
  std::string name;
  std::string data;
};

// Formats dev. Returns false with a reason in *error when the options cannot
// be met (size too small or too large for the type, bad name).
bool format(BlockDevice& dev, const FormatOptions& opt, const std::vector<RootFile>& files = {},
            std::string* error = nullptr);

// Creates a sparse FAT32 image file of the given size (1 GiB for the
// simulated card) holding /config.txt with config_text. Returns false on any
// failure (error text in *error).
bool create_image(const std::string& path, uint64_t bytes, const std::string& config_text,
                  std::string* error = nullptr);

}  // namespace card
