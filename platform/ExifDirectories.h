// EXIF blocks as TIFF directories, written and read through libtiff's own
// field definitions, so that libtiff parses and writes every directory: a
// TIFF page's descriptive tags and EXIF and GPS directories made into a
// block, and a block's written into a page. A tag libtiff does not know, or
// whose values do not fit its definition, is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tiffio.h>

namespace brisklume {

// One tag's values as libtiff stores them: `count` values of the tag's type,
// `valueSize` bytes each (rationals as float or double, as the field says).
struct TagValue {
  std::uint32_t tag = 0;
  TIFFDataType type = TIFF_NOTYPE;
  int valueSize = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> values;
};
using TagList = std::vector<TagValue>;

// The tags an EXIF block carries.
struct ExifTags {
  TagList page;  // the descriptive tags of the page (IFD0)
  TagList exif;  // the EXIF directory
  TagList gps;   // the GPS directory
  bool empty() const { return page.empty() && exif.empty() && gps.empty(); }
};

struct SubDirectoryOffsets {
  std::optional<std::uint64_t> exif;
  std::optional<std::uint64_t> gps;
};

// The tags of an EXIF block from any source ("Exif\0\0" and a TIFF
// structure); none when it is not one libtiff reads.
ExifTags ParseExifBlock(std::span<const std::uint8_t> block);

// Writes the EXIF and GPS directories ahead of the page that will point to
// them, then opens that page's directory.
SubDirectoryOffsets WriteSubDirectories(TIFF* tiff, const ExifTags& tags);

// The page's own tags and its pointers to the directories written before.
int WritePageTags(TIFF* tiff, const ExifTags& tags, const SubDirectoryOffsets& offsets);

// The page's descriptive tags and EXIF and GPS directories as an EXIF block.
// A broken EXIF directory loses the block, not the picture. Reading the
// directories leaves the handle on another directory.
std::vector<std::uint8_t> ReadExifBlock(TIFF* tiff);

}  // namespace brisklume
