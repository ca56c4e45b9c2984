-- Tables of the message server's database (MariaDB 10.11, InnoDB).
--
-- Load into an empty database:  mariadb DBNAME < server/sql/schema.sql
--
-- Conventions:
--  * times are Unix seconds (UTC) in signed BIGINT columns;
--  * type codes ((group << 8) | kind, unsigned 32-bit on the wire) are
--    INT UNSIGNED; groups, user ids and server ids are INT;
--  * message bodies, object contents and element texts are raw
--    windows-1251 bytes in MEDIUMBLOB columns;
--  * the short ASCII texts (guid, ip, pass, sessid) use cp1251;
--  * every NOT NULL column has a default, because the server and the web
--    application insert rows without naming every column and strict mode
--    refuses a missing value;
--  * the `flag` columns default to 2 ("written or distributed by the
--    server") so that a row the server inserts is never taken for a row of
--    the web side (0 or 10); `date_sent` defaults to 0.

SET NAMES cp1251;

-- One row per account.
CREATE TABLE userright (
  kyvid   INT          NOT NULL DEFAULT 0,
  pass    VARCHAR(64)  NOT NULL DEFAULT '',   -- HEX() of the 16-byte digest: 32 upper-case digits
  right_  INT          NOT NULL DEFAULT 0,    -- rights word; below 1 = blocked
  PRIMARY KEY (kyvid)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Per-user rights on information-message groups.
CREATE TABLE userinfomsgr (
  kyvid    INT NOT NULL DEFAULT 0,
  type     INT NOT NULL DEFAULT 0,   -- group
  right_   INT NOT NULL DEFAULT 0,   -- low 16 bits: 0x2000 read, 0x1FFF post
  msgcount INT NOT NULL DEFAULT 0,
  PRIMARY KEY (kyvid, type)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Named sets (32768 and above) of information-message groups.
CREATE TABLE typegroup (
  typegroup INT NOT NULL DEFAULT 0,
  type      INT NOT NULL DEFAULT 0,
  KEY typegroup_set (typegroup, type)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Per-user guid filters on information-message groups.
CREATE TABLE userguids (
  user_id INT          NOT NULL DEFAULT 0,
  type    INT          NOT NULL DEFAULT 0,   -- group n
  typepm  INT UNSIGNED NOT NULL DEFAULT 0,   -- n * 256 + 9
  guid    VARCHAR(32)  NOT NULL DEFAULT '',  -- 32 hex digits; 32 'F' = any guid
  KEY userguids_user (user_id, type),
  KEY userguids_typepm (typepm, user_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Allowed client versions.
CREATE TABLE userversion (
  version INT NOT NULL DEFAULT 0,
  KEY userversion_version (version)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Every server-kept object.
CREATE TABLE presentity (
  type        INT UNSIGNED NOT NULL DEFAULT 0,
  id          INT          NOT NULL DEFAULT 0,
  data        MEDIUMBLOB   NOT NULL DEFAULT '',  -- empty = object without content
  date_change BIGINT       NOT NULL DEFAULT 0,   -- modification counter
  serverid    INT          NOT NULL DEFAULT 0,
  flag        INT          NOT NULL DEFAULT 2,   -- 0 = for the web fetch, 2 = server's
  date_sent   BIGINT       NOT NULL DEFAULT 0,   -- counter objects: last sent
  PRIMARY KEY (type, id),
  KEY presentity_id (id),
  KEY presentity_flag (flag, date_sent)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Who receives changes of which object.
CREATE TABLE subscribers (
  kyvid INT          NOT NULL DEFAULT 0,
  type  INT UNSIGNED NOT NULL DEFAULT 0,
  id    INT          NOT NULL DEFAULT 0,
  KEY subscribers_object (type, id),
  KEY subscribers_user (kyvid, type, id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Users online, or recently offline.
CREATE TABLE user_online (
  user_id      INT    NOT NULL DEFAULT 0,
  is_online    BIGINT NOT NULL DEFAULT 0,   -- 0 offline, else the session number
  date_offline BIGINT NOT NULL DEFAULT 0,
  server_id    INT    NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id),
  KEY user_online_server (server_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Personal messages. Every key costs each stored message a write: there
-- is none on timerecv alone, as the history reads go by recipient or
-- sender (ipm_received, ipm_sent) and the expiry scan adds timealive to it.
-- ipm_changed serves the replication request's status mark of a server
-- and the history answer's status changes made by a server.
CREATE TABLE ipm (
  ai              BIGINT       NOT NULL AUTO_INCREMENT,
  kyvid           INT          NOT NULL DEFAULT 0,   -- recipient
  serverid        INT          NOT NULL DEFAULT 0,
  msgno           INT UNSIGNED NOT NULL DEFAULT 0,
  type            INT UNSIGNED NOT NULL DEFAULT 0,
  id              INT          NOT NULL DEFAULT 0,   -- sender
  timealive       BIGINT       NOT NULL DEFAULT 0,
  timerecv        BIGINT       NOT NULL DEFAULT 0,
  data            MEDIUMBLOB   NOT NULL DEFAULT '',
  timechange      BIGINT       NOT NULL DEFAULT 0,
  serverid_change INT          NOT NULL DEFAULT 0,
  isnew           TINYINT      NOT NULL DEFAULT 0,
  isdelid         TINYINT      NOT NULL DEFAULT 0,
  isdelkyvid      TINYINT      NOT NULL DEFAULT 0,
  flag            INT          NOT NULL DEFAULT 2,   -- 0/10 from the web side, 2/20 distributed
  PRIMARY KEY (ai),
  UNIQUE KEY ipm_number (serverid, msgno),
  KEY ipm_waiting (kyvid, isnew),
  KEY ipm_received (kyvid, type, timerecv),
  KEY ipm_sent (id, type, timerecv),
  KEY ipm_changed (serverid_change, timechange),
  KEY ipm_flag (flag)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Status changes of personal messages not stored here yet: with three or
-- more servers a change can arrive before the message it changes. The
-- change waits here and is applied (newer wins) when the message is stored.
CREATE TABLE ipm_pending (
  serverid        INT          NOT NULL DEFAULT 0,
  msgno           INT UNSIGNED NOT NULL DEFAULT 0,
  status          INT UNSIGNED NOT NULL DEFAULT 0,   -- status word, 0 = waiting again
  timechange      BIGINT       NOT NULL DEFAULT 0,
  serverid_change INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (serverid, msgno),
  KEY ipm_pending_time (timechange)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Information messages.
CREATE TABLE infomsg (
  ai          BIGINT       NOT NULL AUTO_INCREMENT,
  serverid    INT          NOT NULL DEFAULT 0,
  msgno       INT UNSIGNED NOT NULL DEFAULT 0,
  type        INT          NOT NULL DEFAULT 0,   -- group
  kyvid       INT          NOT NULL DEFAULT 0,   -- sender
  timealive   BIGINT       NOT NULL DEFAULT 0,
  timerecv    BIGINT       NOT NULL DEFAULT 0,
  data        MEDIUMBLOB   NOT NULL DEFAULT '',
  qt          INT          NOT NULL DEFAULT 0,   -- counter class
  delete_date BIGINT       NOT NULL DEFAULT 0,
  guid        VARCHAR(32)  NOT NULL DEFAULT '',
  flag        INT          NOT NULL DEFAULT 2,
  PRIMARY KEY (ai),
  UNIQUE KEY infomsg_number (serverid, msgno),
  KEY infomsg_type (type, timerecv, msgno),
  KEY infomsg_count (type, qt, delete_date),
  KEY infomsg_timerecv (timerecv),
  KEY infomsg_flag (flag)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE archive_ipm (
  ai              BIGINT       NOT NULL DEFAULT 0,
  kyvid           INT          NOT NULL DEFAULT 0,
  serverid        INT          NOT NULL DEFAULT 0,
  msgno           INT UNSIGNED NOT NULL DEFAULT 0,
  type            INT UNSIGNED NOT NULL DEFAULT 0,
  id              INT          NOT NULL DEFAULT 0,
  timealive       BIGINT       NOT NULL DEFAULT 0,
  timerecv        BIGINT       NOT NULL DEFAULT 0,
  data            MEDIUMBLOB   NOT NULL DEFAULT '',
  timechange      BIGINT       NOT NULL DEFAULT 0,
  serverid_change INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (ai)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE archive_infomsg (
  ai          BIGINT       NOT NULL DEFAULT 0,
  serverid    INT          NOT NULL DEFAULT 0,
  msgno       INT UNSIGNED NOT NULL DEFAULT 0,
  type        INT          NOT NULL DEFAULT 0,
  kyvid       INT          NOT NULL DEFAULT 0,
  timealive   BIGINT       NOT NULL DEFAULT 0,
  timerecv    BIGINT       NOT NULL DEFAULT 0,
  data        MEDIUMBLOB   NOT NULL DEFAULT '',
  qt          INT          NOT NULL DEFAULT 0,
  delete_date BIGINT       NOT NULL DEFAULT 0,
  guid        VARCHAR(32)  NOT NULL DEFAULT '',
  PRIMARY KEY (ai)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- The server's copy of catalogue elements.
CREATE TABLE elements (
  el_id           INT        NOT NULL DEFAULT 0,
  cat_id          INT        NOT NULL DEFAULT 0,
  el_name         MEDIUMBLOB NOT NULL DEFAULT '',
  el_content      MEDIUMBLOB NOT NULL DEFAULT '',
  el_deletestatus TINYINT    NOT NULL DEFAULT 0,
  type            INT        NOT NULL DEFAULT 0,
  el_date         BIGINT     NOT NULL DEFAULT 0,
  PRIMARY KEY (el_id, cat_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Catalogue links.
CREATE TABLE `indexes` (
  el_id1             INT     NOT NULL DEFAULT 0,
  cat_id1            INT     NOT NULL DEFAULT 0,
  el_id2             INT     NOT NULL DEFAULT 0,
  cat_id2            INT     NOT NULL DEFAULT 0,
  index_tag          INT     NOT NULL DEFAULT 0,
  type               INT     NOT NULL DEFAULT 0,
  index_deletestatus TINYINT NOT NULL DEFAULT 0,
  index_date         BIGINT  NOT NULL DEFAULT 0,
  PRIMARY KEY (el_id1, cat_id1, el_id2, cat_id2, index_tag),
  KEY indexes_child (el_id2, cat_id2)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- The servers of the network.
CREATE TABLE serverinfo (
  serverid     INT          NOT NULL DEFAULT 0,
  ip           VARCHAR(255) NOT NULL DEFAULT '',
  port         INT          NOT NULL DEFAULT 0,
  active       TINYINT      NOT NULL DEFAULT 0,
  csid         INT          NOT NULL DEFAULT 0,
  connections  INT          NOT NULL DEFAULT 0,
  attempt_time BIGINT       NOT NULL DEFAULT 0,
  PRIMARY KEY (serverid)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- The last information-message number this server gave: exactly one row.
CREATE TABLE lastmsgno (
  msgno INT UNSIGNED NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;
INSERT INTO lastmsgno (msgno) VALUES (0);

-- The database mark sent in every greeting: exactly one row.
CREATE TABLE smark (
  mark INT UNSIGNED NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;
INSERT INTO smark (mark) VALUES (0);

-- Web users as the web application reports them.
CREATE TABLE webuser (
  user_id    INT          NOT NULL DEFAULT 0,
  is_online  BIGINT       NOT NULL DEFAULT 0,
  cur_online BIGINT       NOT NULL DEFAULT 0,
  flag       INT          NOT NULL DEFAULT 2,   -- 0 = changed, for the server; 2 = taken
  last_date  BIGINT       NOT NULL DEFAULT 0,
  sessid     VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (user_id),
  KEY webuser_flag (flag)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;
