#!/bin/sh
# Runs once, when the database is first made: the role the relays serve as.
# It reads and writes the tables that korvane_owner makes, and creates none.
set -eu
password=$(sed -n 's/^[^:]*:[^:]*:[^:]*:korvane_relay://p' /run/secrets/relay.pgpass)
psql -v ON_ERROR_STOP=1 -v password="$password" --username korvane_owner --dbname korvane <<'SQL'
CREATE ROLE korvane_relay LOGIN PASSWORD :'password';
GRANT CONNECT ON DATABASE korvane TO korvane_relay;
GRANT USAGE ON SCHEMA public TO korvane_relay;
ALTER DEFAULT PRIVILEGES FOR ROLE korvane_owner IN SCHEMA public
    GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO korvane_relay;
ALTER DEFAULT PRIVILEGES FOR ROLE korvane_owner IN SCHEMA public
    GRANT USAGE, SELECT ON SEQUENCES TO korvane_relay;
SQL
