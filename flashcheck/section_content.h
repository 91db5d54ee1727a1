// The memory content that flashwrap would pack from a list of sections, for --compare.
#pragma once

#include <list>

#include "memory_image.h"
#include "packer_settings.h"

// Loads `sections` in order with flashwrap's own loader (input_section.h, which prints its
// Intel HEX report lines and raises its errors), sorts the segments and aligns and pads each as
// the image writer does (dfu_image.h), then writes them in that order, so that overlapping
// segments resolve as they do in the image.
MemoryImage load_section_content(std::list<InputSection> &sections);
