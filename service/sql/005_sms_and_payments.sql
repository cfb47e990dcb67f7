-- What every instance must share of the login codes and the payment stand-in: the codes sent in
-- the last hour by client address (sms_sends), counted under the one locked row of sms_send_lock
-- so that the count and the sending are one step, and the payment stand-in's one-time payment
-- ids, kept as hashes until confirmed or expired (payment_offers).
-- dialect: sqlite
CREATE TABLE sms_sends (
  address TEXT NOT NULL,
  sent_at INTEGER NOT NULL
);
CREATE INDEX sms_sends_time ON sms_sends(sent_at);
CREATE INDEX sms_sends_address ON sms_sends(address, sent_at);
CREATE TABLE sms_send_lock (id INTEGER PRIMARY KEY);
INSERT INTO sms_send_lock (id) VALUES (1);
CREATE TABLE payment_offers (
  payment_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  plan_id INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
-- dialect: postgresql
CREATE TABLE sms_sends (
  address TEXT NOT NULL,
  sent_at BIGINT NOT NULL
);
CREATE INDEX sms_sends_time ON sms_sends(sent_at);
CREATE INDEX sms_sends_address ON sms_sends(address, sent_at);
CREATE TABLE sms_send_lock (id INTEGER PRIMARY KEY);
INSERT INTO sms_send_lock (id) VALUES (1);
CREATE TABLE payment_offers (
  payment_hash TEXT PRIMARY KEY,
  user_id BIGINT NOT NULL,
  plan_id BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
