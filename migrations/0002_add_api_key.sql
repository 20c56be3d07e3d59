-- 为供应商添加 API 密钥和健康状态
ALTER TABLE providers ADD COLUMN api_key TEXT;
ALTER TABLE providers ADD COLUMN health_status TEXT DEFAULT 'unknown';
