// A stand-in for the native `codex` executable: plain runs print their arguments; "app-server" speaks
// newline-delimited JSON-RPC on stdin/stdout with just the answers the runtime relies on. Scripted through
// FAKE_CODEX_* variables; FAKE_CODEX_LOG receives the argv, the environment, the process and group ids and
// every line read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/toml.hpp"

using nlohmann::json;
namespace toml = norvex::toml;

namespace {

// Null when FAKE_CODEX_LOG is unset, which turns logging off; opened for appending so several runs
// pile up in one file.
FILE* log_file = nullptr;

std::string var(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One JSON object per line, flushed at once so a reader sees each entry even if the process is
// killed.
void log(const json& entry) {
    if (!log_file) return;
    std::fputs((entry.dump() + "\n").c_str(), log_file);
    std::fflush(log_file);
}

// Each message is one line on stdout, flushed at once so a client waiting for it is not held up by
// buffering.
void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Converts parsed TOML into JSON for config/read; kinds without a case here become null.
json to_json(const toml::Item& item) {
    switch (item.kind()) {
        case toml::Kind::String: return *item.as_string();
        case toml::Kind::Boolean: return *item.as_bool();
        case toml::Kind::Integer: return *item.as_integer();
        case toml::Kind::Float: return *item.as_float();
        case toml::Kind::Array: {
            json out = json::array();
            for (std::size_t i = 0; i < item.size(); ++i) out.push_back(to_json(item.at(i)));
            return out;
        }
        case toml::Kind::InlineTable:
        case toml::Kind::Table: {
            json out = json::object();
            for (const auto& [k, v] : item.members()) out[k] = to_json(*v);
            return out;
        }
        default: return nullptr;
    }
}

json reply(const json& id, json result) { return {{"id", id}, {"result", std::move(result)}}; }
// Error replies always carry code -32000 with the given message.
json error(const json& id, const char* text) { return {{"id", id}, {"error", {{"code", -32000}, {"message", text}}}}; }

}  // namespace

int main(int argc, char** argv) {
    if (!var("FAKE_CODEX_LOG").empty()) log_file = std::fopen(var("FAKE_CODEX_LOG").c_str(), "a");
    // atoi gives 0 when the variable is unset or not a number.
    const int exit_code = std::atoi(var("FAKE_CODEX_EXIT").c_str());
    std::vector<std::string> args(argv + 1, argv + argc);
    json env = json::object();
    // Each environment entry is split at its first '=' into name and value.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    log({{"argv", args}, {"env", env}, {"pid", ::getpid()}, {"pgid", ::getpgrp()}});
    // Stays alive this many seconds where it would end (plain runs; app server: after its input ends).
    const unsigned linger = static_cast<unsigned>(std::atoi(var("FAKE_CODEX_LINGER").c_str()));

    std::size_t i = 0;
    while (args.size() - i >= 2 && (args[i] == "-c" || args[i] == "--config")) i += 2;
    bool app_server = i < args.size() && args[i] == "app-server";
    bool help = false;
    // A help or start-up-config flag anywhere makes even app-server a plain run, printing "fake
    // codex help" and its arguments.
    for (const auto& a : args) help |= a == "--help" || a == "-h" || a == "--print-startup-config";
    if (!app_server || help) {
        std::string line = app_server ? "fake codex help" : "fake codex";
        for (const auto& a : args) line += " " + a;
        emit(line);
        if (linger) ::sleep(linger);
        return exit_code;
    }

    // The effective configuration: every -c pair as TOML, then the scripted patch.
    json config = json::object();
    // Every -c/--config pair is rebuilt as a TOML line "key = value" so values keep their type:
    // model="o3" gives config["model"] = "o3". A pair that does not parse is skipped, and a later
    // pair replaces an earlier top-level key, so a.b=1 replaces all of config["a"].
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] != "-c" && args[k] != "--config") continue;
        const std::string& pair = args[++k];
        auto doc = toml::Document::parse(pair.substr(0, pair.find('=')) + " = " + pair.substr(pair.find('=') + 1));
        if (!doc) continue;
        for (const auto& [key, item] : doc->root().members()) config[key] = to_json(*item);
    }
    // Applied as a JSON merge patch, so a null in the patch removes that key.
    if (auto patch = var("FAKE_CODEX_CONFIG_PATCH"); !patch.empty()) config.merge_patch(json::parse(patch));
    // threads maps a threadId to the thread returned for it; pages is an array of pages, each an
    // array of model names.
    const json threads = json::parse(var("FAKE_CODEX_THREADS").empty() ? "{}" : var("FAKE_CODEX_THREADS"));
    const json pages = json::parse(var("FAKE_CODEX_MODELS").empty() ? "[]" : var("FAKE_CODEX_MODELS"));
    json late_thread_id;  // a thread/read left unanswered until "fake/late"

    std::string line;
    while (std::getline(std::cin, line)) {
        if (log_file) log({{"line", line}});
        // Lines that are not JSON objects are ignored, though they are still logged above.
        json msg = json::parse(line, nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) continue;
        // A notification has no id, so id is null and the fallback below sends nothing.
        const json id = msg.value("id", json());
        const std::string method = msg.value("method", "");
        const json params = msg.value("params", json::object());
        if (method == "initialize") {
            // Optionally sends a notification ahead of the initialize reply, so a client has to
            // cope with a message it did not ask for.
            if (!var("FAKE_CODEX_NOTIFY_FIRST").empty()) emit(R"({"method":"fake/notice","params":{}})");
            emit((var("FAKE_CODEX_INIT_ERROR").empty() ? reply(id, {{"userAgent", "fake-codex"}})
                                                        : error(id, "init refused"))
                     .dump());
        } else if (method == "config/read") {
            emit(reply(id, {{"config", config}}).dump());
        } else if (method == "account/login/start") {
            emit((var("FAKE_CODEX_LOGIN_ERROR").empty() ? reply(id, json::object()) : error(id, "login refused")).dump());
        } else if (method == "thread/read") {
            // Holds the request unanswered, keeping only the latest held id; fake/late answers it.
            if (!var("FAKE_CODEX_THREAD_SILENT").empty()) {
                late_thread_id = id;
                continue;
            }
            const std::string thread = params.value("threadId", "");
            emit((threads.contains(thread) ? reply(id, {{"thread", threads[thread]}}) : error(id, "no thread")).dump());
        } else if (method == "fake/late") {
            // Answers the held thread/read with a fixed thread, then fake/late itself; with
            // nothing held the first reply goes out with a null id.
            emit(reply(late_thread_id, {{"thread", {{"modelProvider", "openai"}}}}).dump());
            emit(reply(id, json::object()).dump());
        } else if (method == "model/list") {
            const json cursor = params.value("cursor", json());
            // Cursors are "p" plus a page number; a request without one starts at page 0. With
            // pages [["a"],["b"]], the first reply lists a with nextCursor "p1", and the reply for
            // "p1" lists b with no nextCursor.
            std::size_t page = cursor.is_string() ? std::stoul(cursor.get<std::string>().substr(1)) : 0;
            json data = json::array();
            if (page < pages.size())
                for (const auto& name : pages[page]) data.push_back({{"id", name}, {"model", name}});
            json result = {{"data", data}};
            if (page + 1 < pages.size()) result["nextCursor"] = "p" + std::to_string(page + 1);
            // fakePad adds a pad string of that many 'p' characters to make a large reply.
            if (params.contains("fakePad")) result["pad"] = std::string(params["fakePad"].get<std::size_t>(), 'p');
            emit(reply(id, result).dump());
        } else if (method == "fake/emit") {
            // Raw text, or a padded line of exactly `bytes` bytes with its newline.
            if (params.contains("text")) {
                emit(params["text"].get<std::string>());
            } else {
                std::string big = R"({"method":"fake/big","pad":")";
                // The 28-character prefix, the padding, the two closing characters and emit's
                // newline add up to bytes: bytes = 100 gives 69 'a's, 28 + 69 + 2 + 1 = 100.
                big += std::string(params["bytes"].get<std::size_t>() - big.size() - 3, 'a') + "\"}";
                emit(big);
            }
        } else if (method == "fake/exit") {
            std::fflush(stdout);
            // _Exit runs no destructors, atexit handlers or stdio flushing, so stdout is flushed
            // first; log entries were flushed as they were written.
            std::_Exit(params.value("code", 0));
        } else if (method == "bench") {
            // A fixed empty result, assembled as text with only the id serialised.
            emit(R"({"id":)" + id.dump() + R"(,"result":{}})");
        } else if (!id.is_null()) {
            // Any other request gets an echo of its method name; unknown notifications get
            // nothing.
            emit(reply(id, {{"echo", method}}).dump());
        }
    }
    // Reached when stdin ends, i.e. the client closed its side.
    if (linger) ::sleep(linger);
    return exit_code;
}
