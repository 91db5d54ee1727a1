#include "dfu_check.h"

#include <span>
#include <vector>

#include "comparison.h"
#include "dfu_reader.h"
#include "reproducible.h"

namespace {

// The segments the chunks of the table cover, and the bytes in them. Returns whether chunks
// overlap.
bool note_segments(DfuReport &dfu) {
    RangeMerger segments;
    uint64_t written = 0;
    dfu.chunks.for_each([&](const ChunkTable::Row &chunk) {
        segments.add({chunk.address, uint64_t{chunk.address} + chunk.length});
        written += chunk.length;
    });
    dfu.segments = segments.take();
    for (const AddressRange &segment : dfu.segments) dfu.total_bytes += segment.end - segment.start;
    return written != dfu.total_bytes;
}

// The memory the device ends up with: the chunks in image order, a later chunk winning where
// they overlap. With `differing`, notes where overlapping chunks write different values.
MemoryImage memory_of(const DfuImage &image, std::vector<AddressRange> *differing) {
    MemoryImage memory;
    image.for_each_chunk([&](const ChunkTable::Row &chunk, std::span<const uint8_t> data) {
        memory.write(chunk.address, data, differing);
    });
    return memory;
}

}  // namespace

void check_dfu(CheckSettings &settings, ByteSource &file, const Keys &keys, CheckReport &report,
               OpenedContent &content) {
    DfuImage image(file);
    DfuReport &dfu = report.dfu.emplace();
    dfu.header = image.header();
    report.no_key = keys.empty();
    run_check(report, "frame and image CRC", [&] { image.check_frame(); });
    dfu.frame_passed = true;
    if (keys.empty()) {
        for (const char *name : {"descriptor", "chunk table", "chunk CRCs"})
            report.checks.push_back({name, CheckStep::Result::not_checked, {}});
        report.no_key_ending = NoKeyEnding{
            "Header passed", "the descriptor (header CRC, flags), the chunk table and the chunk CRCs"};
        return;
    }
    const AesKey &key = pick_key(keys, [&](const AesKey &k) { return dfu_key_fit(file, k); }, report);
    run_check(report, "descriptor", [&] { image.decrypt(key.data()); });
    dfu.descriptor = image.descriptor();

    const bool output = !settings.output_file.empty();
    const bool content_needed = settings.compare || output;
    run_check(report, "chunk table", [&] {
        image.read_chunks(content_needed ? DfuImage::ChunkData::keep : DfuImage::ChunkData::drop, dfu.chunks);
    });
    const bool reproducible = dfu_image_is_reproducible(file, key);
    dfu.payload = DfuReport::Payload{image.is_compressed(), image.payload_size(),
                                     image.chunk_sequence_size(), reproducible};
    // read_chunks has checked every chunk's CRC: the table marks each bad one, and the first is
    // then the error.
    const bool overlapping = note_segments(dfu);
    run_check(report, "chunk CRCs", [&] { image.check_chunk_crcs(); });
    // Only overlapping chunks need the device's memory built: otherwise the chunks are it. Its
    // warnings need the chunks' bytes, which the image gives only when read again to keep them.
    if (overlapping) {
        if (!content_needed) image.read_chunks(DfuImage::ChunkData::keep, dfu.chunks);
        std::vector<AddressRange> differing;
        content.memory = memory_of(image, &differing);
        dfu.differing = merge_ranges(std::move(differing));
    }
    if (settings.compare)
        run_check(report, "comparison", [&] {
            if (content.memory)
                compare_with_sections(settings.sections, *content.memory, report);
            else
                compare_with_sections(settings.sections, image, dfu.segments, report);
        });
    if (output && !content.memory) content.memory = memory_of(image, nullptr);
}
