-- A reply that did not end normally (the service stopped, the reader left, the model failed
-- mid-way) is marked as interrupted; replies stored before this column existed read as whole.
-- dialect: sqlite
ALTER TABLE messages ADD COLUMN interrupted INTEGER NOT NULL DEFAULT 0;
-- dialect: postgresql
ALTER TABLE messages ADD COLUMN interrupted BIGINT NOT NULL DEFAULT 0;
