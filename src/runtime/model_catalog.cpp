/*
 * Adds account models to `model/list` answers by pairing each request with its reply through the
 * JSON-RPC id. `record` files the request's provider and cursor as a context text under the dumped
 * id. `extend` takes that context back and gathers the model names each page lists. It then either
 * carries them forward to the next page's context or, on the last page, appends an entry for each
 * account id not yet seen.
 */
#include "runtime/model_catalog.hpp"

#include "runtime/request_filter.hpp"

namespace norvex::runtime {

namespace {

using nlohmann::json;

// Both maps are emptied once they hold more than this many entries, so ids whose answers never
// come cannot make them grow without bound.
constexpr std::size_t kBound = 127;

bool id_shape(const json& id) { return id.is_number() || id.is_string(); }

}  // namespace

json catalog_entry(const std::string& id) {
    return json{{"id", id},
                {"model", id},
                {"displayName", id},
                {"description", ""},
                {"hidden", false},
                {"isDefault", false},
                {"supportedReasoningEfforts", json::array({{{"reasoningEffort", "none"}, {"description", ""}}})},
                {"defaultReasoningEffort", "none"},
                {"inputModalities", json::array({"text"})}};
}

void ModelCatalogRequests::record(const json& request) {
    if (member_or_null(request, "method") != "model/list") return;
    const json& id = member_or_null(request, "id");
    if (!id_shape(id)) return;
    if (pending_.size() > kBound) pending_.clear();
    const json& params = member_or_null(request, "params");
    // For a second page requested with cursor "c2" and no provider the context is `[null,"c2"]`,
    // the same text `extend` files the earlier pages' names under.
    pending_[id.dump()] = json::array({member_or_null(params, "modelProvider"), member_or_null(params, "cursor")}).dump();
}

bool ModelCatalogRequests::extend(json& response, const std::vector<std::string>& model_ids) {
    if (!response.is_object() || !response.contains("id")) return false;
    auto found = pending_.find(response["id"].dump());
    if (found == pending_.end()) return false;
    // The entry is consumed, so an answer is extended at most once per recorded request.
    const std::string context = std::move(found->second);
    pending_.erase(found);

    if (!response.contains("result") || !response["result"].is_object()) {
        listings_.erase(context);
        return false;
    }
    json& result = response["result"];
    auto data = result.find("data");
    if (data == result.end() || !data->is_array()) {
        listings_.erase(context);
        return false;
    }
    std::set<std::string> seen;
    if (auto earlier = listings_.find(context); earlier != listings_.end()) {
        seen = std::move(earlier->second);
        listings_.erase(earlier);
    }
    for (const json& entry : *data)
        if (const json& model = member_or_null(entry, "model"); model.is_string()) seen.insert(model.get<std::string>());

    if (const json& cursor = member_or_null(result, "nextCursor"); cursor.is_string()) {
        if (listings_.size() > kBound) listings_.clear();
        json current = json::parse(context, nullptr, false);
        json provider = current.is_array() && !current.empty() ? current[0] : json();
        listings_[json::array({provider, cursor}).dump()] = std::move(seen);
        return false;
    }
    bool appended = false;
    for (const auto& id : model_ids) {
        if (seen.insert(id).second) {
            data->push_back(catalog_entry(id));
            appended = true;
        }
    }
    return appended;
}

}  // namespace norvex::runtime
