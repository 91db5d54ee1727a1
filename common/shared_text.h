// An immutable, NUL-terminated copy of a text, for the exception classes of common/.
//
// The copy is made once, into a character array of exactly the text's length plus one, and is
// shared by every copy of the holder: copying an exception that carries it never allocates and
// never throws. A null text stays null.
#pragma once

#include <cstring>
#include <memory>

class SharedText {
public:
    explicit SharedText(const char *text) {
        if (text == nullptr) return;
        const size_t size = std::strlen(text) + 1;
        std::shared_ptr<char[]> copy(new char[size]);
        std::memcpy(copy.get(), text, size);
        text_ = std::move(copy);
    }

    // The copy, or null when built from null.
    const char *get() const noexcept { return text_.get(); }

private:
    std::shared_ptr<const char[]> text_;
};
