# vellixd in a container: a build stage that compiles the project, a runtime stage with only what
# runs. `scripts/image` builds it; BASE may be a registry's image or one made from the Debian
# archive (scripts/image --local-base).
ARG BASE=debian:bookworm-slim

FROM ${BASE} AS build
ENV DEBIAN_FRONTEND=noninteractive
RUN apt-get update -q \
 && apt-get install -y -q --no-install-recommends \
      build-essential cmake pkg-config nlohmann-json3-dev libssl-dev zlib1g-dev uuid-dev \
      libasio-dev libidn2-dev libqpdf-dev libmicrohttpd-dev prometheus-cpp-dev \
 && rm -rf /var/lib/apt/lists/*
COPY . /src
RUN cmake -S /src -B /build -DCMAKE_BUILD_TYPE=Release -DVELLIX_TESTS=OFF \
 && cmake --build /build -j"$(nproc)" \
 && cmake --install /build --prefix /opt/vellix --strip

FROM ${BASE}
ENV DEBIAN_FRONTEND=noninteractive
RUN apt-get update -q \
 && apt-get install -y -q --no-install-recommends \
      chromium tini ca-certificates \
      fonts-noto-cjk fonts-noto-color-emoji fonts-liberation fonts-dejavu-core \
      libssl3 zlib1g libuuid1 libidn2-0 libqpdf29 libmicrohttpd12 libprometheus-cpp-core1.0 \
 && rm -rf /var/lib/apt/lists/* \
 && groupadd --gid 10001 vellix \
 && useradd --uid 10001 --gid 10001 --home-dir /tmp --no-create-home --shell /usr/sbin/nologin vellix
COPY --from=build /opt/vellix /opt/vellix
# Everything the service writes goes under /tmp (or a mounted work folder): the root file system
# may be read-only.
ENV HOME=/tmp \
    TMPDIR=/tmp \
    VELLIXD_LISTEN=0.0.0.0:8080 \
    VELLIXD_WORK_DIR=/tmp/vellixd \
    PATH=/opt/vellix/bin:/usr/sbin:/usr/bin:/sbin:/bin
USER 10001:10001
WORKDIR /tmp
EXPOSE 8080
# tini reaps the browser's children and passes SIGTERM on, so vellixd drains and exits 0.
ENTRYPOINT ["/usr/bin/tini", "--", "/opt/vellix/bin/vellixd"]
