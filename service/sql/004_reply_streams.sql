-- Reply streams, shared by every instance on the database. A question leaves its single-use
-- stream token (kept as its SHA-256) with what its reply needs (state 0, until expires_at). The
-- stream that takes it turns it into the reply being generated (state 1): the instance that
-- generates it (owner), its lease (renewed while it runs; a lease run out means the owner is
-- gone), the number of the last event saved (seq) and the reply row (reply_id: a message, or the
-- run itself). An ended reply (state 2) is kept a short while for readers that come back. The
-- reply's request (the app prompt, the question, the app's name) stands apart in
-- reply_requests, so that the frequent small writes of a reply (its lease, its event number)
-- never rewrite a long question.
-- The one row of reply_stream_lock is locked by every stream that takes a place under the caps
-- on replies at once, so that the count and the taking are one step.
-- dialect: sqlite
CREATE TABLE reply_streams (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  model TEXT NOT NULL,
  conversation_id INTEGER NOT NULL,
  question_id INTEGER NOT NULL,
  run_id INTEGER NOT NULL,
  charge INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  reply_id INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0,
  owner TEXT NOT NULL DEFAULT '',
  lease_until INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  ended_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX reply_streams_state ON reply_streams(state);
CREATE TABLE reply_requests (
  token_hash TEXT PRIMARY KEY REFERENCES reply_streams(token_hash) ON DELETE CASCADE,
  prompt TEXT NOT NULL,
  question TEXT NOT NULL,
  app_name TEXT NOT NULL
);
CREATE TABLE reply_stream_lock (id INTEGER PRIMARY KEY);
INSERT INTO reply_stream_lock (id) VALUES (1);
-- dialect: postgresql
CREATE TABLE reply_streams (
  token_hash TEXT PRIMARY KEY,
  user_id BIGINT NOT NULL,
  model TEXT NOT NULL,
  conversation_id BIGINT NOT NULL,
  question_id BIGINT NOT NULL,
  run_id BIGINT NOT NULL,
  charge INTEGER NOT NULL,
  expires_at BIGINT NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  reply_id BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL DEFAULT 0,
  owner TEXT NOT NULL DEFAULT '',
  lease_until BIGINT NOT NULL DEFAULT 0,
  seq BIGINT NOT NULL DEFAULT 0,
  ended_at BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX reply_streams_state ON reply_streams(state);
CREATE TABLE reply_requests (
  token_hash TEXT PRIMARY KEY REFERENCES reply_streams(token_hash) ON DELETE CASCADE,
  prompt TEXT NOT NULL,
  question TEXT NOT NULL,
  app_name TEXT NOT NULL
);
CREATE TABLE reply_stream_lock (id INTEGER PRIMARY KEY);
INSERT INTO reply_stream_lock (id) VALUES (1);
