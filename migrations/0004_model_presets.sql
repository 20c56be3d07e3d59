-- Model presets
CREATE TABLE IF NOT EXISTS model_presets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider TEXT NOT NULL,
    model_id TEXT NOT NULL UNIQUE,
    context_window INTEGER NOT NULL DEFAULT 4096,
    max_tokens INTEGER NOT NULL DEFAULT 2048,
    supports_streaming INTEGER NOT NULL DEFAULT 1,
    supports_function_calling INTEGER NOT NULL DEFAULT 0,
    cost_per_1k_input REAL NOT NULL DEFAULT 0.0,
    cost_per_1k_output REAL NOT NULL DEFAULT 0.0,
    description TEXT,
    created_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_model_presets_provider ON model_presets(provider);
CREATE INDEX IF NOT EXISTS idx_model_presets_model_id ON model_presets(model_id);
