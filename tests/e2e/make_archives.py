#!/usr/bin/env python3
"""Writes the small archives the browser tests import, into the folder given.

    make_archives.py OUT_DIR

mastodon.zip   posts over three months of 2021: an image, a video, an audio file, a poll of
               each kind, a content warning, every privacy level, boosts, replies to someone
               else, a reply to a reply to an own post, and a post whose HTML tries to run script
twitter.zip    data/tweets.js with a photo, a video, a retweet, a reply to an own tweet and a
               hostile tweet; two likes (one of an own tweet) and a sent direct message
upload.zip     one Mastodon post with the word "uploadmarker" (imported through the page)
typed.tar.gz   one Mastodon post with the word "typedmarker" (imported by a typed path)
ap.zip         a thread of three "apthread" posts on a server whose notes are named
               /ap/users/<id>/statuses/<id>, and an image the archive lacks
drop.zip       one Mastodon post with the word "dropmarker" (dropped on the page)
broken.zip     a zip holding neither a Mastodon nor a Twitter archive

    make_archives.py --timeline FILE POSTS YEARS

writes one Mastodon zip of POSTS short posts spread evenly over YEARS years up to 2025 (for
bench/page_bench.mjs).

Only the standard library is used; the image is drawn here, the video is the small WebM clip
beside this script.
"""

import datetime
import io
import json
import os
import struct
import sys
import tarfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLIC = "https://www.w3.org/ns/activitystreams#Public"
ACTOR = "https://social.example/users/alice"
FOLLOWERS = ACTOR + "/followers"

# What a post's HTML may try: each would set window.__pwned or empty the database if it ran.
HOSTILE_HTML = ('<p>hostile <img src=x onerror="window.__pwned=1;fetch(\'/clear\',{method:\'POST\'})">'
                '<script>window.__pwned=2</script>'
                '<a href="javascript:window.__pwned=3">click</a>'
                '<svg><script>window.__pwned=4</script></svg>'
                '<iframe src="javascript:parent.__pwned=5"></iframe>'
                '<img src="https://tracker.example/pixel.png"></p>')
HOSTILE_TEXT = '<img src=x onerror=window.__pwned=6><script>window.__pwned=7</script>'


def png(width, height):
    """A true-colour PNG with a red and a blue half and a white stripe."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            if height // 2 - 2 <= y <= height // 2 + 2:
                row += b"\xff\xff\xff"
            elif x < width // 2:
                row += b"\x99\x66\x66"
            else:
                row += b"\x66\x66\x99"
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def wav():
    """A tenth of a second of silence."""
    frames = b"\x00\x00" * 800
    return (b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16) + b"data" +
            struct.pack("<I", len(frames)) + frames)


def clip():
    with open(os.path.join(HERE, "fixtures", "clip.webm"), "rb") as f:
        return f.read()


def addressing(level):
    return {"public": ([PUBLIC], [FOLLOWERS]), "unlisted": ([FOLLOWERS], [PUBLIC]),
            "followers": ([FOLLOWERS], []), "dm": (["https://other.example/users/bob"], []),
            "private": ([], [])}[level]


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


class Outbox:
    def __init__(self, first_id, actor=ACTOR, web="https://social.example/@alice"):
        self.items = []
        self.media = []
        self.next_id = first_id
        self.actor = actor
        self.web = web
        self.missing = []  # attachment paths named but left out of the archive

    def post(self, t, content, level="public", summary=None, attachments=(), poll=None,
             reply=False):
        sid = self.next_id
        self.next_id += 1
        to, cc = addressing(level)
        # A reply names the note it answers by its id, as the networks do, not by its web address.
        if reply is True:
            reply = "https://other.example/users/bob/statuses/1"
        obj = {"id": "%s/statuses/%d" % (self.actor, sid), "type": "Note", "summary": summary,
               "inReplyTo": reply or None,
               "published": iso(t), "url": "%s/%d" % (self.web, sid),
               "attributedTo": self.actor, "to": to, "cc": cc, "sensitive": summary is not None,
               "content": content, "attachment": [], "tag": []}
        for k, (mime, ext, data, name) in enumerate(attachments):
            path = "media_attachments/files/%d/%d/original/m%d.%s" % (sid, k, k, ext)
            obj["attachment"].append({"type": "Document", "mediaType": mime, "url": "/" + path,
                                      "name": name, "width": 64, "height": 48})
            if data is None:
                self.missing.append(path)
            else:
                self.media.append((path, data))
        if poll is not None:
            kind, options = poll
            obj["type"] = "Question"
            obj[kind] = [{"type": "Note", "name": name, "replies": {"type": "Collection", "totalItems": n}}
                         for name, n in options]
            obj["endTime"] = iso(t + datetime.timedelta(days=1))
        self.items.append({"id": obj["id"] + "/activity", "type": "Create", "actor": self.actor,
                           "published": iso(t), "to": to, "cc": cc, "object": obj})
        return obj["id"]

    def boost(self, t, target):
        sid = self.next_id
        self.next_id += 1
        to, cc = addressing("public")
        self.items.append({"id": "%s/statuses/%d/activity" % (ACTOR, sid), "type": "Announce",
                           "actor": ACTOR, "published": iso(t), "to": to, "cc": cc, "object": target})

    def write(self, path):
        outbox = json.dumps({"@context": "https://www.w3.org/ns/activitystreams", "id": "outbox.json",
                             "type": "OrderedCollection", "totalItems": len(self.items),
                             "orderedItems": self.items}, ensure_ascii=False).encode()
        actor = json.dumps({"id": self.actor, "type": "Person", "preferredUsername": "alice"}).encode()
        files = [("actor.json", actor), ("outbox.json", outbox)] + self.media
        if path.endswith(".tar.gz"):
            with tarfile.open(path, "w:gz") as tar:
                for name, data in files:
                    info = tarfile.TarInfo(name)
                    info.size = len(data)
                    info.mtime = 1700000000
                    tar.addfile(info, io.BytesIO(data))
        else:
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in files:
                    z.writestr(name, data)


def day(month, d, hour=12):
    return datetime.datetime(2021, month, d, hour, 0, 0, tzinfo=datetime.timezone.utc)


def mastodon(path):
    box = Outbox(106000000000000000)
    image = ("image/png", "png", png(64, 48), "a red and blue square")
    video = ("video/webm", "webm", clip(), "a short clip")
    audio = ("audio/wav", "wav", wav(), "a moment of silence")
    box.post(day(1, 4), "<p>an image of a square</p>", attachments=[image])
    box.post(day(1, 6), "<p>a clip of a square</p>", "unlisted", attachments=[video])
    box.post(day(1, 8), "<p>which tea is best</p>", "followers",
             poll=("oneOf", [("green", 3), ("black", 1), ("none", 0)]))
    box.post(day(1, 10), "<p>the ending of the lantern story</p>", "dm", summary="spoilers ahead")
    box.post(day(1, 11), "<p>a note to myself about the lantern</p>", "private")
    box.post(day(1, 12), HOSTILE_HTML, summary=HOSTILE_TEXT, attachments=[
        ("image/png", "png", png(8, 8), HOSTILE_TEXT)],
        poll=("anyOf", [(HOSTILE_TEXT, 1), ("plain", 1)]))
    box.post(day(1, 14), "<p>two images, two squares</p>", attachments=[image, image])
    box.post(day(1, 16), "<p>a sound of nothing, 東京の夜は静か</p>", attachments=[audio])
    box.post(day(1, 18), "<p>breakfast, choose any</p>", "unlisted",
             poll=("anyOf", [("toast", 2), ("eggs", 2)]))
    box.boost(day(1, 20), "https://other.example/users/carol/statuses/42")
    # Filler, one or two posts a day into March, with a lantern now and then.
    for i in range(19):
        t = day(2, 1) + datetime.timedelta(days=2 * i, hours=i % 5)
        word = "lantern" if i % 7 == 3 else "garden"
        box.post(t, "<p>filler post %d about the %s</p>" % (i, word), reply=i % 4 == 1)
    # A conversation with oneself, three levels deep.
    question = box.post(day(3, 20), "<p>which ferry goes to the island</p>")
    answer = box.post(day(3, 21), "<p>the early ferry, I think</p>", reply=question)
    box.post(day(3, 22), "<p>no, the early ferry was cancelled</p>", reply=answer)
    box.boost(day(3, 30), {"id": "https://other.example/users/carol/statuses/43", "type": "Note",
                           "url": "https://other.example/@carol/43", "content": "<p>boosted</p>"})
    box.write(path)


def tweet(tid, t, text, **extra):
    rec = {"id_str": str(tid), "id": str(tid), "created_at": t.strftime("%a %b %d %H:%M:%S +0000 %Y"),
           "full_text": text, "entities": {"hashtags": [], "symbols": [], "user_mentions": [], "urls": []},
           "favorite_count": "0", "retweet_count": "0", "lang": "en"}
    rec.update(extra)
    return rec


def twitter(path):
    base = 1350000000000000000
    photo = {"type": "photo", "url": "https://t.co/sqpic1", "media_url": "http://pbs.twimg.com/media/squarepic.png",
             "media_url_https": "https://pbs.twimg.com/media/squarepic.png", "id_str": str(base + 90)}
    variants = [{"content_type": "application/x-mpegURL",
                 "url": "https://video.twimg.com/ext_tw_video/9/pu/pl/clip.m3u8?tag=12"},
                {"bitrate": "832000", "content_type": "video/mp4",
                 "url": "https://video.twimg.com/ext_tw_video/9/pu/vid/640x360/bigclip.mp4?tag=12"},
                {"bitrate": "256000", "content_type": "video/mp4",
                 "url": "https://video.twimg.com/ext_tw_video/9/pu/vid/320x180/smallclip.mp4?tag=12"}]
    video = {"type": "video", "url": "https://t.co/sqvid2", "media_url": "http://pbs.twimg.com/ext_tw_video_thumb/9/pu/img/thumb.jpg",
             "id_str": str(base + 91), "video_info": {"variants": variants}}
    tweets = [
        tweet(base + 1, day(1, 5, 9), "a photo of a square https://t.co/sqpic1",
              extended_entities={"media": [photo]}),
        # A link, a hashtag and a mention in the text, and the t.co link of the tweet's video.
        tweet(base + 2, day(1, 7, 9),
              "a video of a square, more at https://t.co/sqinfo3 #squares with @bob https://t.co/sqvid2",
              extended_entities={"media": [video]},
              entities={"hashtags": [{"text": "squares"}], "symbols": [],
                        "user_mentions": [{"screen_name": "bob"}],
                        "urls": [{"url": "https://t.co/sqinfo3", "display_url": "squares.example/about…",
                                  "expanded_url": "https://squares.example/about?id=2&lang=en"}],
                        "media": [video]}),
        tweet(base + 3, day(1, 12, 9), HOSTILE_TEXT),
        tweet(base + 4, day(1, 21, 9), "RT @carol: the lantern is lit"),
        tweet(base + 5, day(2, 2, 9), "tweeting about the garden"),
        tweet(base + 6, day(2, 9, 9), "more garden news", in_reply_to_status_id_str=str(base + 5),
              in_reply_to_status_id=str(base + 5), in_reply_to_screen_name="alice"),
    ]
    media = [("data/tweets_media/%d-squarepic.png" % (base + 1), png(64, 48)),
             ("data/tweets_media/%d-smallclip.mp4" % (base + 2), clip())]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("data/manifest.js", 'window.__THAR_CONFIG = {"userInfo":{"userName":"alice"}}')
        z.writestr("data/account.js",
                   'window.YTD.account.part0 = [{"account":{"username":"alice","accountId":"1000"}}]')
        likes = [{"like": {"tweetId": str(base + 5), "fullText": "tweeting about the garden",
                           "expandedUrl": "https://twitter.com/i/web/status/%d" % (base + 5)}},
                 {"like": {"tweetId": str(base + 77), "fullText": "a liked pelican",
                           "expandedUrl": "https://twitter.com/i/web/status/%d" % (base + 77)}}]
        z.writestr("data/like.js", "window.YTD.like.part0 = " + json.dumps(likes))
        message = {"messageCreate": {"recipientId": "2000", "reactions": [], "urls": [],
                                     "text": "a message about a heron", "mediaUrls": [],
                                     "senderId": "1000", "id": str(base + 80),
                                     "createdAt": "2021-02-03T09:00:00.000Z"}}
        z.writestr("data/direct-messages.js", "window.YTD.direct_messages.part0 = " +
                   json.dumps([{"dmConversation": {"conversationId": "1000-2000",
                                                   "messages": [message]}}]))
        z.writestr("data/tweets.js", "window.YTD.tweets.part0 = " +
                   json.dumps([{"tweet": t} for t in tweets], ensure_ascii=False))
        for name, data in media:
            z.writestr(name, data)


def single(path, word, first_id):
    box = Outbox(first_id)
    box.post(day(4, 1), "<p>a post with the %s</p>" % word)
    box.write(path)


def ap_thread(path):
    # Notes named by account and status number, web addresses by name: no rewriting of one
    # into the other by pattern finds the parent.
    box = Outbox(109000000000000000, actor="https://ap.example/ap/users/115000",
                 web="https://ap.example/@dora")
    first = box.post(day(4, 2, 8), "<p>apthread one: the lighthouse</p>")
    second = box.post(day(4, 2, 9), "<p>apthread two: its keeper</p>", reply=first)
    box.post(day(4, 2, 10), "<p>apthread three: the lamp</p>", reply=second)
    box.post(day(4, 3), "<p>a picture of the lighthouse, lost</p>",
             attachments=[("image/png", "png", None, "the lost lighthouse")])
    box.write(path)


def broken(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("notes/readme.txt", "no archive here")


def timeline(path, posts, years):
    box = Outbox(105000000000000000)
    end = datetime.datetime(2025, 1, 1, tzinfo=datetime.timezone.utc)
    span = datetime.timedelta(days=round(365.25 * years))
    words = ["garden", "lantern", "river", "morning", "tea", "train", "with", "archive"]
    for i in range(posts):
        t = end - span + span * (i / posts)
        box.post(t.replace(microsecond=0), "<p>post %d %s %s</p>" % (i, words[i % 8], words[(i * 7) % 8]))
    box.write(path)


def main():
    if sys.argv[1] == "--timeline":
        timeline(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    mastodon(os.path.join(out, "mastodon.zip"))
    twitter(os.path.join(out, "twitter.zip"))
    single(os.path.join(out, "upload.zip"), "uploadmarker", 107000000000000000)
    single(os.path.join(out, "typed.tar.gz"), "typedmarker", 108000000000000000)
    ap_thread(os.path.join(out, "ap.zip"))
    single(os.path.join(out, "drop.zip"), "dropmarker", 110000000000000000)
    broken(os.path.join(out, "broken.zip"))


if __name__ == "__main__":
    main()
