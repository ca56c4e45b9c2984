-- The web application's tables that the dispatch daemon reads and writes,
-- as the daemon's tests create them. The web application owns the real
-- schema; these are the columns the daemon uses. Texts are windows-1251
-- bytes (cp1251 or binary columns); times are Unix seconds in BIGINT.

-- Directory changes waiting to be sent to the message server.
CREATE TABLE History (
  His_id              INT NOT NULL AUTO_INCREMENT,
  His_Datetime        BIGINT NOT NULL DEFAULT 0,
  His_Table           INT NOT NULL DEFAULT 0,
  His_Action          INT NOT NULL DEFAULT 0,
  His_InId            INT NULL DEFAULT NULL,
  His_AdditionKeyOrID VARBINARY(1024) NULL DEFAULT NULL,
  gr_id               INT NOT NULL DEFAULT 0,
  His_Flag            INT NOT NULL DEFAULT 0,     -- 0 new, 2 done, 3 failed
  His_DispDateTime    BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (His_id),
  KEY history_flag (His_Flag, His_Table, His_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE Catalogue (
  CAT_ID           INT NOT NULL DEFAULT 0,
  CAT_MSGTYPE      VARCHAR(255) NOT NULL DEFAULT '',
  CAT_NAME         VARCHAR(255) NOT NULL DEFAULT '',
  CAT_DESC         MEDIUMTEXT NOT NULL DEFAULT '',
  CAT_DELETESTATUS INT NOT NULL DEFAULT 0,
  PRIMARY KEY (CAT_ID)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE Elements (
  EL_ID           INT NOT NULL DEFAULT 0,
  CAT_ID          INT NOT NULL DEFAULT 0,
  EL_NAME         VARCHAR(255) NOT NULL DEFAULT '',
  EL_CONTENT      MEDIUMTEXT NOT NULL DEFAULT '',
  EL_DELETESTATUS INT NOT NULL DEFAULT 0,
  PRIMARY KEY (EL_ID, CAT_ID)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE Indexes (
  INDEX_ID           INT NOT NULL AUTO_INCREMENT,
  EL_ID1             INT NOT NULL DEFAULT 0,
  CAT_ID1            INT NOT NULL DEFAULT 0,
  EL_ID2             INT NOT NULL DEFAULT 0,
  CAT_ID2            INT NOT NULL DEFAULT 0,
  INDEX_TAG          INT NOT NULL DEFAULT 0,
  INDEX_MSGTYPE      VARCHAR(255) NOT NULL DEFAULT '',
  INDEX_DELETESTATUS INT NOT NULL DEFAULT 0,
  PRIMARY KEY (INDEX_ID),
  KEY indexes_el2 (CAT_ID2, EL_ID2)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE Messages (
  id      INT NOT NULL AUTO_INCREMENT,
  kyvid   INT NOT NULL DEFAULT 0,
  msgtype INT NOT NULL DEFAULT 0,
  data    MEDIUMBLOB NOT NULL DEFAULT '',
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_passwords (
  id      INT NOT NULL DEFAULT 0,
  kyv_pwd VARCHAR(64) NOT NULL DEFAULT '',
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_area_types (
  aid  INT NOT NULL DEFAULT 0,
  type INT NOT NULL DEFAULT 0,
  PRIMARY KEY (aid)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_area_names (
  aid  INT NOT NULL DEFAULT 0,
  name VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (aid)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_area_elements (
  eid INT NOT NULL DEFAULT 0,
  cid INT NOT NULL DEFAULT 0,   -- 1 organisation, 2 user
  aid INT NOT NULL DEFAULT 0,
  PRIMARY KEY (eid, cid, aid)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE liveuser_userrights (
  perm_user_id INT NOT NULL DEFAULT 0,
  right_id     INT NOT NULL DEFAULT 0,
  right_level  INT NOT NULL DEFAULT 0,
  PRIMARY KEY (perm_user_id, right_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE liveuser_groupusers (
  perm_user_id INT NOT NULL DEFAULT 0,
  group_id     INT NOT NULL DEFAULT 0,
  PRIMARY KEY (perm_user_id, group_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE liveuser_grouprights (
  group_id    INT NOT NULL DEFAULT 0,
  right_id    INT NOT NULL DEFAULT 0,
  right_level INT NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, right_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- Web rights mapped to rights on info-message types.
CREATE TABLE kyv_liveuser_rights (
  right_id    INT NOT NULL DEFAULT 0,
  right_level INT NOT NULL DEFAULT 0,
  kyv_type    INT NOT NULL DEFAULT 0,
  kyv_right   INT NOT NULL DEFAULT 0,
  KEY kyv_liveuser_rights_right (right_id, right_level)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE user_online (
  user_id      INT NOT NULL DEFAULT 0,
  is_online    BIGINT NOT NULL DEFAULT 0,   -- 0 offline, positive online
  date_offline BIGINT NOT NULL DEFAULT 0,   -- 0, or the time from which the user counts as offline
  PRIMARY KEY (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_ownusers (
  user_id   INT NOT NULL DEFAULT 0,
  flag      INT NOT NULL DEFAULT 0,         -- 0 new, 1 taken, 2 started, 3 failed
  data      VARBINARY(4096) NOT NULL DEFAULT '',   -- status text; empty = offline
  last_date BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_status (
  user_id     INT NOT NULL DEFAULT 0,
  type        INT UNSIGNED NOT NULL DEFAULT 0,
  data        MEDIUMBLOB NOT NULL DEFAULT '',
  date_change BIGINT NOT NULL DEFAULT 0,
  flag        INT NOT NULL DEFAULT 0,       -- 0 new, 1 subscribed, 2 stored
  PRIMARY KEY (user_id, type)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_messages (
  id          INT NOT NULL AUTO_INCREMENT,
  direction   VARCHAR(16) NOT NULL DEFAULT 'outgoing',   -- 'outgoing' or 'incoming'
  user_from   INT NOT NULL DEFAULT 0,
  user_to     INT NOT NULL DEFAULT 0,
  create_date BIGINT NOT NULL DEFAULT 0,
  exec_date   BIGINT NOT NULL DEFAULT 0,
  flag        INT NOT NULL DEFAULT 0,       -- 0 new, 1 taken, 2 sent, 3 failed
  data        MEDIUMBLOB NOT NULL DEFAULT '',
  type        INT NULL DEFAULT NULL,        -- null reads as 4
  serverid    INT NOT NULL DEFAULT 0,
  msgno       INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY kyv_messages_flag (direction, flag, user_from),
  KEY kyv_messages_number (serverid, msgno)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_infotime (
  type     INT NOT NULL DEFAULT 0,
  lasttime BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (type)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

CREATE TABLE kyv_shedule (
  id        BIGINT NOT NULL DEFAULT 0,
  type      INT NOT NULL DEFAULT 0,
  np        INT NOT NULL DEFAULT 0,
  n         INT NOT NULL DEFAULT 0,
  weekdays  INT NOT NULL DEFAULT 0,
  month     INT NOT NULL DEFAULT 0,
  action    INT NOT NULL DEFAULT 0,
  starttime BIGINT NOT NULL DEFAULT 0,
  endtime   BIGINT NOT NULL DEFAULT 0,
  nexttime  BIGINT NOT NULL DEFAULT 0,
  lasttime  BIGINT NOT NULL DEFAULT 0,
  data      MEDIUMBLOB NOT NULL DEFAULT '',
  enabled   INT NOT NULL DEFAULT 0,
  gr_id     INT NOT NULL DEFAULT 0,
  autopar   INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY kyv_shedule_due (enabled, nexttime)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;

-- The daemon's own: the run of a due schedule row in hand (kyvrn makes it
-- when it is missing).
CREATE TABLE kyvrn_shedule_run (
  shedule_id    BIGINT NOT NULL DEFAULT 0,
  nexttime      BIGINT NOT NULL DEFAULT 0,
  task_serverid INT NOT NULL DEFAULT 0,
  task_msgno    INT NOT NULL DEFAULT 0,
  parts_done    INT NOT NULL DEFAULT 0,
  PRIMARY KEY (shedule_id)
) ENGINE=InnoDB DEFAULT CHARSET=cp1251;
