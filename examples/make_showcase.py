#!/usr/bin/env python3
"""Writes examples/showcase-combined.log: a month of a small site's traffic in
the combined log format (pages, images, style sheets, a blog, feeds; browsers
and crawlers; search-engine and social referrers; some 304, 404 and 500; a few
probes for other software). Deterministic: the same file on every run.

    python3 examples/make_showcase.py [-o examples/showcase-combined.log]
"""
import argparse
import datetime
import random

PAGES = ["/", "/about.html", "/contact.html", "/projects/", "/projects/tally.html",
         "/projects/gallery.html", "/blog/", "/blog/2026/12/winter-solstice.html",
         "/blog/2026/11/a-faster-parser.html", "/blog/2026/11/reading-gzip.html",
         "/blog/2026/10/hello-world.html", "/docs/", "/docs/install.html", "/docs/faq.html"]
ASSETS = [("/css/site.css", 5120), ("/js/site.js", 18211), ("/images/logo.png", 7433),
          ("/images/header.jpg", 88210), ("/images/photo-1.jpg", 241337),
          ("/images/photo-2.jpg", 198004), ("/favicon.ico", 1150)]
FEEDS = [("/blog/feed.xml", 31877), ("/robots.txt", 68), ("/sitemap.xml", 2204)]
PROBES = ["/wp-login.php", "/.env", "/phpmyadmin/index.php", "/cgi-bin/test.cgi",
          "/wp-admin/setup-config.php", "/.git/config", "/admin/config.php?cmd=id"]
BROWSERS = [
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.1 Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0",
]
BOTS = [
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "Mozilla/5.0 (compatible; DuckDuckBot-Https/1.1; https://duckduckgo.com/duckduckbot)",
    "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)",
]
FEED_READERS = ["FreshRSS/1.24.3 (Linux; https://freshrss.org)", "NetNewsWire (RSS Reader; https://netnewswire.com/)"]
TOOLS = ["curl/8.5.0", "Wget/1.21.4", "python-requests/2.32.3", "Go-http-client/1.1"]
SEARCH = ["https://www.google.com/", "https://www.bing.com/", "https://duckduckgo.com/",
          "https://search.brave.com/"]
SOCIAL = ["https://news.ycombinator.com/item?id=42001234", "https://mastodon.social/@someone/113456",
          "https://www.reddit.com/r/selfhosted/comments/1h2abc/", "https://lobste.rs/s/abc123"]
SITE = "https://www.example.org"


def visitors(rng):
    hosts = []
    for _ in range(140):
        kind = rng.random()
        if kind < 0.55:
            hosts.append("%d.%d.%d.%d" % (rng.choice([81, 93, 145, 188, 203, 217]), rng.randrange(256),
                                          rng.randrange(256), rng.randrange(1, 255)))
        elif kind < 0.75:
            hosts.append("2001:db8:%x:%x::%x" % (rng.randrange(65536), rng.randrange(65536),
                                                  rng.randrange(1, 65536)))
        else:
            hosts.append("%s-%d.%s" % (rng.choice(["dsl", "cable", "host", "ppp"]), rng.randrange(1000),
                                       rng.choice(["example.net", "example.com", "isp.example.de",
                                                   "telco.example.fr", "uni.example.edu"])))
    return hosts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-o", "--output", default="examples/showcase-combined.log")
    args = parser.parse_args()
    rng = random.Random(2026)
    hosts = visitors(rng)
    page_sizes = {p: rng.randrange(3000, 40000) for p in PAGES}
    start = datetime.datetime(2026, 11, 1)
    events = []
    for day in range(30):
        for _ in range(rng.randrange(6, 12)):  # visits of people
            t = start + datetime.timedelta(days=day, seconds=rng.randrange(86400))
            host = rng.choice(hosts)
            agent = rng.choice(BROWSERS)
            r = rng.random()
            referrer = (rng.choice(SEARCH) if r < 0.35 else rng.choice(SOCIAL) if r < 0.55 else "-")
            for _ in range(rng.randrange(1, 5)):
                page = rng.choice(PAGES)
                cached = rng.random() < 0.2
                events.append((t, host, "GET", page, 304 if cached else 200,
                               0 if cached else page_sizes[page], referrer, agent))
                for asset, size in rng.sample(ASSETS, rng.randrange(2, 5)):
                    t += datetime.timedelta(seconds=rng.randrange(0, 2))
                    cached = rng.random() < 0.3
                    events.append((t, host, "GET", asset, 304 if cached else 200,
                                   0 if cached else size, SITE + page, agent))
                referrer = SITE + page
                t += datetime.timedelta(seconds=rng.randrange(5, 300))
            if rng.random() < 0.08:
                events.append((t, host, "GET", "/blog/2026/09/old-post.html", 404, 512, referrer, agent))
        for _ in range(rng.randrange(8, 16)):  # crawlers and feeds
            t = start + datetime.timedelta(days=day, seconds=rng.randrange(86400))
            if rng.random() < 0.6:
                path, size = rng.choice([(p, page_sizes[p]) for p in PAGES] + FEEDS)
                events.append((t, "66.249.66.%d" % rng.randrange(1, 200), "GET", path, 200, size, "-",
                               rng.choice(BOTS)))
            else:
                fresh = rng.random() < 0.3
                events.append((t, rng.choice(hosts), "GET", "/blog/feed.xml", 200 if fresh else 304,
                               FEEDS[0][1] if fresh else 0, "-", rng.choice(FEED_READERS)))
        if rng.random() < 0.3:
            t = start + datetime.timedelta(days=day, seconds=rng.randrange(86400))
            events.append((t, rng.choice(hosts), "POST", "/contact.html", 500, 0, SITE + "/contact.html",
                           rng.choice(BROWSERS)))
        if rng.random() < 0.5:  # someone probing for other software
            t = start + datetime.timedelta(days=day, seconds=rng.randrange(86400))
            prober = "45.%d.%d.%d" % (rng.randrange(256), rng.randrange(256), rng.randrange(1, 255))
            for probe in rng.sample(PROBES, rng.randrange(2, 5)):
                events.append((t, prober, rng.choice(["GET", "POST"]), probe, 404, 162, "-",
                               rng.choice(TOOLS)))
                t += datetime.timedelta(seconds=1)
    events.sort(key=lambda e: e[0])
    with open(args.output, "w", encoding="ascii", newline="\n") as out:
        for t, host, method, path, status, size, referrer, agent in events:
            out.write('%s - - [%s +0000] "%s %s HTTP/1.1" %d %s "%s" "%s"\n' % (
                host, t.strftime("%d/%b/%Y:%H:%M:%S"), method, path, status,
                size if size or status != 304 else "-", referrer, agent))


if __name__ == "__main__":
    main()
