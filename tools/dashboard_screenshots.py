#!/usr/bin/env python3
"""Takes the README's screenshots of the dashboard in headless Chromium.

    python3 tools/dashboard_screenshots.py --tallyweb build/tallyweb [--source .] [--out docs]

Writes the dashboard of the showcase sample (-Mc -a -b -e -t 8 -hd of
examples/showcase-combined.log) and saves, over DevTools:

  * dashboard.png: the top of the page in a 1440x900 window;
  * dashboard-daily.png: the daily chart (requests and visitors) at that width;
  * dashboard-phone.png: the top of the page on a 390x844 phone.

Needs chromium on the PATH; Python standard library only.
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import dashboard_render  # noqa: E402

# The daily section down to the end of its first chart, with a margin.
BOX = ("(()=>{const r=document.querySelector('#daily').getBoundingClientRect();"
       "const f=document.querySelector('#daily figure').getBoundingClientRect();"
       "const m=Math.min(16,r.left);"
       "return {x:r.left-m,y:r.top+window.scrollY,width:r.width+2*m,height:f.bottom-r.top+12}})()")
OPTIONS = ["-Mc", "-a", "-b", "-e", "-t", "8", "-hd"]


def load(tools, url, width, height, mobile):
    tools.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                      "deviceScaleFactor": 1, "mobile": mobile})
    tools.call("Emulation.setScrollbarsHidden", {"hidden": True})
    tools.send("Page.navigate", {"url": url})
    while tools.next_message().get("method") != "Page.loadEventFired":
        pass


def save(tools, path, clip=None):
    params = {"format": "png"}
    if clip:
        params.update({"clip": dict(clip, scale=1), "captureBeyondViewport": True})
    data = tools.call("Page.captureScreenshot", params)["data"]
    with open(path, "wb") as f:
        f.write(base64.b64decode(data))
    print(f"wrote {path}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tallyweb", required=True)
    ap.add_argument("--source", default=os.path.normpath(os.path.join(HERE, "..")))
    ap.add_argument("--out", default=os.path.normpath(os.path.join(HERE, "..", "docs")))
    opts = ap.parse_args()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        sys.exit("chromium is not installed")
    work = tempfile.mkdtemp(prefix="tallyweb-shots-")
    try:
        page = os.path.join(work, "showcase.html")
        log = os.path.join(opts.source, "examples", "showcase-combined.log")
        with open(page, "wb") as out:
            subprocess.run([opts.tallyweb] + OPTIONS + ["-l", log], stdout=out, check=True)
        url = "file://" + page
        tools = dashboard_render.DevTools(chromium, os.path.join(work, "profile"))
        try:
            target = tools.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            tools.session = tools.call("Target.attachToTarget",
                                       {"targetId": target, "flatten": True})["sessionId"]
            tools.call("Page.enable")
            load(tools, url, 1440, 900, False)
            save(tools, os.path.join(opts.out, "dashboard.png"))
            box = tools.call("Runtime.evaluate", {"expression": BOX, "returnByValue": True})["result"]["value"]
            save(tools, os.path.join(opts.out, "dashboard-daily.png"), box)
            load(tools, url, 390, 844, True)
            save(tools, os.path.join(opts.out, "dashboard-phone.png"))
        finally:
            tools.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
