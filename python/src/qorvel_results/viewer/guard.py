"""Who may talk to the viewer: this machine's browser, holding the address.

The server listens on 127.0.0.1 only, but any web page the user visits can
send requests there. Two checks stop that: every path starts with a random
token that only the printed or opened address carries, and the Host header
must name this server, so a DNS name rebound to 127.0.0.1 gets nothing.
"""
import hmac
import secrets

from aiohttp import web

SECURITY_HEADERS = {
    "Referrer-Policy": "no-referrer",
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
    "Content-Security-Policy": "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                               "img-src 'self' data: blob:; frame-ancestors 'none'",
    "Cache-Control": "no-store",
}


def new_token():
    return secrets.token_urlsafe(24)


def allowed_hosts(port):
    return {f"127.0.0.1:{port}", f"localhost:{port}"}


def with_images_from(origin):
    """The security headers, letting the page show images from ``origin``
    too (the map's tile server, which the user named); none: as they are."""
    if not origin:
        return SECURITY_HEADERS
    policy = SECURITY_HEADERS["Content-Security-Policy"].replace(
        "img-src 'self' data: blob:", f"img-src 'self' data: blob: {origin}")
    return dict(SECURITY_HEADERS, **{"Content-Security-Policy": policy})


def guard(token, hosts, image_origin=None):
    """Middleware refusing a foreign Host (421) or a missing or wrong token (403).

    ``hosts`` is a set filled in once the port is known.
    """
    expected = token.encode("ascii")
    headers = with_images_from(image_origin)

    @web.middleware
    async def check(request, handler):
        if len(request.headers.getall("Host", ())) > 1:
            return _refused(400, "a request names one Host")
        if request.headers.get("Host", "").lower() not in hosts:
            return _refused(421, "this server answers only to its own address on 127.0.0.1")
        first = request.path.split("/", 2)[1] if request.path.count("/") >= 1 else ""
        if not hmac.compare_digest(first.encode("utf-8", "replace"), expected):
            return _refused(403, "the address lacks this viewer's token: use the address "
                                 "that qorvel-results view printed")
        try:
            response = await handler(request)
        except web.HTTPException as refusal:
            refusal.headers.update(headers)
            raise
        if not response.prepared:  # a stream sets its own before it starts
            response.headers.update(headers)
        return response

    return check


def _refused(status, message):
    return web.json_response({"error": message}, status=status, headers=SECURITY_HEADERS)
