-- The store of pk10-service in PostgreSQL: the role the replicas log in as, which owns its
-- database and nothing more (no superuser, no roles, no databases, no replication), so a
-- replica taken over reaches no other data and runs no programs on the database server. The
-- replicas make their tables themselves.
--
-- Run once by a superuser, with the role's password in the environment rather than on a
-- command line (psql 15 or later reads it):
--
--   read -rs PK10_DB_PASSWORD && export PK10_DB_PASSWORD
--   sudo --preserve-env=PK10_DB_PASSWORD -u postgres psql -v ON_ERROR_STOP=1 -f pk10-setup.sql
--
-- pg_hba.conf then lets the role in by password only (scram-sha-256), from the replicas'
-- addresses only.
\getenv pk10_password PK10_DB_PASSWORD
\if :{?pk10_password}
\else
  DO $$ BEGIN RAISE EXCEPTION 'PK10_DB_PASSWORD is not set: no role made'; END $$;
  \quit
\endif
-- Stored as a scram-sha-256 verifier; the statement, which holds the password, stays out of the
-- server's log.
SET password_encryption = 'scram-sha-256';
SET log_statement = 'none';
CREATE ROLE pk10 LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION
  PASSWORD :'pk10_password';
CREATE DATABASE pk10 OWNER pk10;
REVOKE ALL ON DATABASE pk10 FROM PUBLIC;
