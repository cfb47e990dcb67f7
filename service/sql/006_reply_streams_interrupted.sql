-- An ended reply says whether it was interrupted, so that a reader coming back after its end gets
-- the same last event as the one that read it to the end.
ALTER TABLE reply_streams ADD COLUMN interrupted INTEGER NOT NULL DEFAULT 0;
