#pragma once

#include <functional>
#include <optional>

/// Catches the one answer of an asynchronous call: pass callback() as its `done` and wait
/// with QTRY_VERIFY(answer.value).
template <typename T> struct Answer {
    std::optional<T> value;
    int calls = 0;

    std::function<void(T)> callback()
    {
        return [this](T answer) {
            ++calls;
            value = std::move(answer);
        };
    }
};
