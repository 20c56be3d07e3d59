#pragma once
// The oracle both property-list targets share: the whole conversion stays within its output limit and its
// JSON reads back unchanged; every field read is clean text within its limit and agrees with the
// conversion wherever the conversion succeeded. Both run on a thread with a small stack, so nesting that gets
// past the conversion's guard into libplist, which frees a tree by recursion, crashes here.
#include <pthread.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "discovery/plist_bytes.hpp"
#include "formats/json_text.hpp"
#include "fuzz_check.hpp"

namespace norvex::fuzz {

// Small enough that libplist's recursion over a tree nested past the guard overflows it, large enough for any
// document the guard lets through.
inline constexpr std::size_t kSmallStackBytes = 1024 * 1024;

// Runs `work` to its end on a new thread with a small stack; its CPU time counts against the input's bound.
template <class F>
auto on_small_stack(F&& work) {
    struct Job {
        F& work;
        std::optional<std::invoke_result_t<F&>> result;
        double cpu = 0.0;
    } job{work, std::nullopt};
    pthread_attr_t attr;
    check(::pthread_attr_init(&attr) == 0 && ::pthread_attr_setstacksize(&attr, kSmallStackBytes) == 0,
          "small stack not set");
    const auto run = [](void* arg) -> void* {
        auto& job = *static_cast<Job*>(arg);
        const double start = thread_cpu_seconds();
        job.result.emplace(job.work());
        job.cpu = thread_cpu_seconds() - start;
        return nullptr;
    };
    pthread_t thread;
    check(::pthread_create(&thread, &attr, run, &job) == 0, "small-stack thread not started");
    check(::pthread_join(thread, nullptr) == 0, "small-stack thread not joined");
    ::pthread_attr_destroy(&attr);
    charge_cpu_seconds(job.cpu);
    return std::move(*job.result);
}

// What a field read of `value` must give: `plutil -extract KEY raw` output, then the field rules.
inline std::optional<std::string> expected_field(const nlohmann::json& value) {
    std::string raw;
    if (value.is_string()) {
        raw = value.get<std::string>();
    } else if (value.is_boolean()) {
        raw = value.get<bool>() ? "true" : "false";
    } else if (value.is_number_float()) {
        raw = formats::json_number_text(value.get<double>());
    } else if (value.is_number()) {
        raw = value.dump();
    } else {
        return std::nullopt;
    }
    raw += '\n';
    if (raw.size() > discovery::PLIST_FIELD_OUTPUT_LIMIT) return std::nullopt;
    return discovery::plist_field_text(raw);
}

inline void check_field(const std::optional<std::string>& field) {
    const Unmetered pause;
    if (!field) return;
    check(field->size() < discovery::PLIST_FIELD_OUTPUT_LIMIT, "field text passed its limit");
    check(discovery::plist_field_text(*field) == *field, "field text is not clean");
}

inline void check_plist(std::string_view bytes) {
    // A far deadline keeps every run alike; the CPU bound is the time oracle.
    const std::chrono::milliseconds far = std::chrono::hours(1);
    const auto json = on_small_stack([&] { return discovery::info_plist_json_from_bytes(bytes, far); });
    if (json) {
        const Unmetered pause;
        const std::string text = formats::json_text(*json);
        check(text.size() <= discovery::INFO_PLIST_JSON_LIMIT, "conversion passed its output limit");
        check(nlohmann::json::parse(text) == *json, "converted JSON does not read back");
    }
    // Every field read parses the whole text again, as `plutil -extract` does: a few keys are enough.
    for (const char* key : {"CFBundleShortVersionString", "K"}) {
        check_field(on_small_stack([&] { return discovery::plist_field_from_bytes(bytes, key, far); }));
    }
    if (!json || !json->is_object()) return;
    int looked = 0;
    for (const auto& [key, value] : json->items()) {
        if (++looked > 4) break;
        const auto field = on_small_stack([&] { return discovery::plist_field_from_bytes(bytes, key, far); });
        check_field(field);
        check(unmetered([&] { return field == expected_field(value); }), "field read differs from the conversion");
    }
}

}  // namespace norvex::fuzz
