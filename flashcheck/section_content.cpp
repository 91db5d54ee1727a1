#include "section_content.h"

#include "dfu_image.h"
#include "input_section.h"
#include "segments.h"

MemoryImage load_section_content(std::list<InputSection> &sections) {
    SegmentList list;
    for (InputSection &section : sections) load_input_section(section, list);
    std::vector<Segment> segments = list.release();
    sort_segments(segments);
    MemoryImage content;
    for (Segment &segment : segments) {
        align_segment(segment);
        content.write(segment.address, segment.data);
    }
    return content;
}
