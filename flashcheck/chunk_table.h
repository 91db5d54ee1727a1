// The chunk table of a DFU image: each chunk's address, length and stored CRC as its header
// states them, with the verdict on its data's CRC, in image order.
//
// The one copy of the table a check keeps: the reader fills it (dfu_reader.h), the report holds
// it and both renderers print it row by row. A row takes 12 bytes, the verdict riding in the
// address's lowest bit (chunk addresses are multiples of 16), and the rows are kept in blocks,
// so that a table of 16 Mi chunks takes 192 MiB and never a copy of itself while it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class ChunkTable {
public:
    struct Row {
        uint32_t address;
        uint32_t length;
        uint32_t crc;  // as stored
        bool crc_ok;   // the data's CRC-32 equals `crc`
    };

    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    Row operator[](size_t index) const { return row(rows_[index]); }
    Row back() const { return row(rows_.back()); }

    // Calls visit(row) for every row, in image order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Stored &stored : rows_) visit(row(stored));
    }

    // Appends a row whose verdict is "bad" until set_last_crc_ok. Precondition: `address` is a
    // multiple of 16.
    void push(uint32_t address, uint32_t length, uint32_t crc) { rows_.push_back({address, length, crc}); }
    // Sets the verdict of the last row. Precondition: not empty.
    void set_last_crc_ok(bool ok) { rows_.back().address_and_verdict = (rows_.back().address_and_verdict & ~1u) | ok; }
    void clear() { rows_.clear(); }

private:
    struct Stored {
        uint32_t address_and_verdict;
        uint32_t length;
        uint32_t crc;
    };
    static_assert(sizeof(Stored) == 12);

    static Row row(const Stored &s) { return {s.address_and_verdict & ~1u, s.length, s.crc, (s.address_and_verdict & 1) != 0}; }

    std::deque<Stored> rows_;
};
