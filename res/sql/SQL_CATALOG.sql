// The installation's catalogue database (KYVCatalog.mdb): the catalogues,
// their elements and links as the server's catalogue messages last left
// them, the phone numbers derived from users' and organisations' content,
// and the highest message numbers received. Rows are read by position, so
// the column order of each table is fixed.

CREATE TABLE [CATALOGS]
(
  [CAT_ID] INTEGER not null,
  [CAT_NAME] VARCHAR(255) null,
  [CAT_CONTENT] MEMO null,
     CONSTRAINT CATALOGSKEYS PRIMARY KEY (CAT_ID)
);

CREATE TABLE [ELEMENTS]
(
  [EL_CAT_ID] INTEGER not null,
  [EL_ID] INTEGER not null,
  [EL_NAME] VARCHAR(255) null,
  [EL_DATE] INTEGER null,
  [EL_CONTENT] MEMO null,
  [EL_STATE] TINYINT not null default 0,
     CONSTRAINT ELEMENTSKEYS PRIMARY KEY (EL_CAT_ID, EL_ID)
);

CREATE TABLE [LINKS]
(
  [LINK_CAT_ID_1] INTEGER not null,
  [LINK_EL_ID_1] INTEGER not null,
  [LINK_CAT_ID_2] INTEGER not null,
  [LINK_EL_ID_2] INTEGER not null,
  [LINK_TAG] TINYINT null,
     CONSTRAINT LINKSKEYS PRIMARY KEY (LINK_CAT_ID_1, LINK_EL_ID_1, LINK_CAT_ID_2, LINK_EL_ID_2)
);

// The children of a parent are looked up from the child's side too.
CREATE INDEX LINKS_CHILD_INDEX ON LINKS (LINK_CAT_ID_2, LINK_EL_ID_2);

CREATE TABLE [LAST_RCVED_SHORT_MSG]
(
  [MSG_USER_ID] INTEGER not null,
  [MSG_SER_ID] INTEGER not null,
  [MSG_NUM_ID] INTEGER not null,
  [MSG_TYPE] INTEGER not null,
     CONSTRAINT LASTRCVEDKEYS PRIMARY KEY (MSG_USER_ID, MSG_TYPE, MSG_SER_ID, MSG_NUM_ID)
);

CREATE TABLE [PHONES]
(
  [PH_IID] INTEGER not null,
  [PH_ELID] INTEGER not null,
  [PH_CATID] INTEGER not null,
  [PH_TYPE] INTEGER null,
  [PH_DELST] INTEGER null,
  [PH_NUMB] VARCHAR(255) null,
  [PH_NUMB7] VARCHAR(255) null,
     CONSTRAINT PHONESKEYS PRIMARY KEY (PH_IID, PH_ELID, PH_CATID)
);

// Callers are named by the last seven digits of their number; an element's
// numbers are rewritten by (element, catalogue).
CREATE INDEX PHONES_NUMB7_INDEX ON PHONES (PH_NUMB7);
CREATE INDEX PHONES_ELEMENT_INDEX ON PHONES (PH_ELID, PH_CATID);

CREATE TABLE [INFOMSG]
(
  [IM_SERID] INTEGER not null,
  [IM_NUMID] INTEGER not null,
  [IM_TYPE] INTEGER not null,
     CONSTRAINT CUSERSKEYS PRIMARY KEY (IM_SERID, IM_NUMID, IM_TYPE)
);
