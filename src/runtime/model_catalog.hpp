#pragma once
// Adds the account's models to the model lists the native Codex app server gives Codex Desktop: each
// `model/list` request is remembered, the pages of its answer are followed, and the last page gets an entry
// for every account model no page listed.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvex::runtime {

class ModelCatalogRequests {
public:
    void record(const nlohmann::json& request);
    // True when entries were appended to the answer's `data`.
    bool extend(nlohmann::json& response, const std::vector<std::string>& model_ids);

    std::size_t pending_count() const { return pending_.size(); }

private:
    // Ordered maps: the keys are the peer's own texts, which could be chosen to share one hash value.
    std::map<std::string, std::string> pending_;               // id text -> listing context
    std::map<std::string, std::set<std::string>> listings_;   // listing context -> names seen
};

// The entry appended for an account model id.
nlohmann::json catalog_entry(const std::string& id);

}  // namespace norvex::runtime
