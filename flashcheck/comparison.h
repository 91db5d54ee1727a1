// The comparison (--compare) of the memory an input loads with the sections it should hold.
//
// The sections are read by flashcheck itself into a ByteMap (section_content.h), never by the
// packer's loader; the input's memory is added run by run to a MapComparison (byte_map.h). Each
// notes what it found in report.comparison: the sections without an end-of-file record, then
// the count of differing bytes and the first of them.
#pragma once

#include <list>
#include <span>

#include "check_report.h"
#include "dfu_reader.h"
#include "common/input_section.h"
#include "memory_image.h"

// Compares `memory` with `sections`. Throws CheckFailure "the image content does not match the
// sections" when they differ, and what read_section_content throws for a section it cannot read.
void compare_with_sections(const std::list<InputSection> &sections, const MemoryImage &memory,
                           CheckReport &report);

// The same for a DFU image whose chunks do not overlap, chunk by chunk, without building its
// memory; `segments` are the stretches its chunks cover, sorted and merged (merge_ranges).
// Precondition: `image` kept its chunk data (DfuImage::ChunkData::keep).
void compare_with_sections(const std::list<InputSection> &sections, const DfuImage &image,
                           std::span<const AddressRange> segments, CheckReport &report);
