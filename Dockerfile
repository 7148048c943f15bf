# korvane-relay in a container: Debian 12 slim, a user of its own, the data in
# a volume. It packages the relay built by the usual build, which links
# OpenSSL 3, SQLite and libpq (the PostgreSQL store) from Debian 12 as this
# image does:
#   cmake --preset linux && cmake --build --preset linux --target korvane-relay
#   docker build -t korvane-relay .
#   docker run -d --name korvane-relay -p 8788:8788 -v korvane-relay-data:/data korvane-relay \
#       serve --data /data --addr 0.0.0.0:8788 --public-url https://relay.example.org:8788
#   docker exec korvane-relay korvane-relay mesh create --data /data
FROM debian:12-slim

RUN apt-get update \
 && apt-get install -y --no-install-recommends libssl3 libsqlite3-0 libpq5 curl ca-certificates \
 && rm -rf /var/lib/apt/lists/* \
 && useradd --system --uid 10001 --home-dir /data --shell /usr/sbin/nologin korvane \
 && install -d -o korvane -g korvane -m 0700 /data

COPY --chmod=0755 build/linux/src/relay/korvane-relay /usr/local/bin/korvane-relay

USER korvane
VOLUME /data
EXPOSE 8788

# The relay's certificate is usually self-signed and pinned by the devices,
# not trusted by a chain: the check asks only whether the relay answers.
HEALTHCHECK --interval=30s --timeout=5s --start-period=10s --retries=3 \
  CMD curl -fsk --max-time 4 https://127.0.0.1:8788/v1/relay >/dev/null || exit 1

ENTRYPOINT ["korvane-relay"]
CMD ["serve", "--data", "/data", "--addr", "0.0.0.0:8788"]
