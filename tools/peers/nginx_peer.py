#!/usr/bin/python3
"""nginx on loopback under a temporary prefix, for the HTTP client's tests and benchmark.

Usage: nginx_peer.py ROOT USER PASSWORD [open|auth-all]
Serves ROOT at /, ROOT/private/ behind Basic authorisation (an htpasswd made with
`openssl passwd`), and /chunked/ as ROOT through sub_filter, which makes nginx send
chunked replies; "auth-all" puts the whole server behind the authorisation. Prints "LISTENING 127.0.0.1 <port>" (or "MISSING <package>") and runs
until SIGTERM.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

from server_process import serve


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def main():
    root, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    mode = sys.argv[4] if len(sys.argv) > 4 else "open"
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if nginx is None:
        print("MISSING nginx-light (apt-get install nginx-light)", flush=True)
        return 1
    if shutil.which("openssl") is None:
        print("MISSING openssl (apt-get install openssl)", flush=True)
        return 1
    prefix = tempfile.mkdtemp(prefix="kt_nginx_")
    hashed = subprocess.run(["openssl", "passwd", "-apr1", password], check=True, capture_output=True,
                            text=True).stdout.strip()
    with open(os.path.join(prefix, "htpasswd"), "w") as out:
        out.write("%s:%s\n" % (user, hashed))
    os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
    port = free_port()
    run_as = "user root root;\n" if os.geteuid() == 0 else ""
    config = """%(user)sworker_processes 1;
pid %(prefix)s/nginx.pid;
error_log %(prefix)s/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path %(prefix)s/body;
  proxy_temp_path %(prefix)s/proxy;
  fastcgi_temp_path %(prefix)s/fastcgi;
  uwsgi_temp_path %(prefix)s/uwsgi;
  scgi_temp_path %(prefix)s/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:%(port)d;
    root %(root)s;
%(auth_all)s    location /private/ { auth_basic "kt"; auth_basic_user_file %(prefix)s/htpasswd; }
    location /chunked/ {
      alias %(root)s/;
      sub_filter_types *;
      sub_filter_once off;
      sub_filter "@@" "!!";
    }
  }
}
""" % {"user": run_as, "prefix": prefix, "port": port, "root": os.path.abspath(root),
              "auth_all": '    auth_basic "kt"; auth_basic_user_file %s/htpasswd;\n' % prefix if mode == "auth-all" else ""}
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as out:
        out.write(config)
    server = subprocess.Popen([nginx, "-p", prefix, "-c", conf, "-g", "daemon off;"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    status = serve(server, port, "nginx")
    shutil.rmtree(prefix, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
