-- Expired sessions are deleted by expiry time; databases made before this index existed lack it.
CREATE INDEX IF NOT EXISTS sessions_expiry ON sessions(expires_at);
