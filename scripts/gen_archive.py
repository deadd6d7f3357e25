#!/usr/bin/env python3
"""Writes a realistic Twitter or Mastodon data archive of any size, for tests and benchmarks.

    gen_archive.py KIND OUTPUT [--posts N] [--seed S] [--first-post F] [--parts P] [--media-every K]
                   [--broken-every K] [--nested-media] [--media-bytes B] [--manifest FILE]
                   [--records] [--absolute-media-urls] [--likes L]

KIND is one of
    mastodon-zip    outbox.json, actor.json and media_attachments/ in a zip
    mastodon-tgz    the same as a gzip-compressed tar
    twitter-tweets  data/tweets.js (window.YTD.tweets.part0), P - 1 part files and
                    data/tweets_media/
    twitter-tweet   data/tweet.js (window.YTD.tweet.part0), part files, data/tweet_media/
    twitter-index   data/js/tweet_index.js naming monthly files data/js/tweets/YYYY_MM.js
                    (numeric ids above 2^53, user objects, retweeted_status objects)
    twitter-root    a root-level tweet.js holding a bare array of tweets
    twitter-csv     tweets.csv

Posts mix replies, boosts or retweets, polls, content warnings, every privacy level,
attachments with descriptions and non-ASCII text. With --broken-every K every K-th record
is damaged in a way the importer must skip (missing or bad date, missing id, unknown
activity type). The manifest (JSON) tells what an importer should find: counts of posts,
boosts, privacy levels, flags and attachment files; with --records also one line per
expected post. With --likes L a Twitter JSON archive also holds data/like.js with L likes of
other accounts' tweets (the manifest's "likes"). Only the Python standard library is used, and large archives are written
as streams, so memory stays small at any size.
"""

import argparse
import datetime
import io
import json
import os
import random
import sys
import tarfile
import tempfile
import zipfile

PUBLIC = "https://www.w3.org/ns/activitystreams#Public"
ACTOR = "https://social.example/users/alice"
TWITTER = "https://twitter.com"

WORDS = [
    "archive", "search", "river", "lantern", "morning", "tea", "garden", "train", "café",
    "naïve", "Straße", "façade", "日本語", "東京", "Ελληνικά", "кошка", "שלום", "مرحبا",
    "😀", "🦊", "ümlaut", "smörgåsbord", "piñata", "crème", "brûlée", "fjord", "ångström",
    "rust", "compiler", "index", "query", "Ünïcödé", "zoë", "co-op", "rock'n'roll",
]
MEDIA_TYPES = [("image/png", "png", b"\x89PNG\r\n\x1a\n"), ("image/jpeg", "jpg", b"\xff\xd8\xff\xe0"),
               ("video/mp4", "mp4", b"\x00\x00\x00\x18ftypmp42"), ("image/gif", "gif", b"GIF89a")]
PRIVACY = ["public", "unlisted", "followers", "dm", "private"]


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


class Manifest:
    """What an importer should find in the archive."""

    def __init__(self, keep_records):
        self.records = 0
        self.likes = 0
        self.posts = 0
        self.boosts = 0
        self.skipped = 0
        self.privacy = {}
        self.flags = {}
        self.attachments = []
        self.keep_records = keep_records
        self.expected = []

    def post(self, *, id, url, item_type, privacy, flags, attachment_count):
        self.posts += 1
        self.boosts += item_type
        if privacy is not None:
            self.privacy[privacy] = self.privacy.get(privacy, 0) + 1
        for f in flags:
            self.flags[f] = self.flags.get(f, 0) + 1
        if self.keep_records:
            self.expected.append({"id": id, "url": url, "item_type": item_type, "privacy": privacy,
                                  "flags": sorted(flags), "attachment_count": attachment_count})

    def to_json(self):
        out = {"records": self.records, "posts": self.posts, "likes": self.likes, "boosts": self.boosts,
               "skipped": self.skipped, "privacy": self.privacy, "flags": self.flags,
               "attachment_count": len(self.attachments)}
        if self.keep_records:
            out["attachments"] = sorted(self.attachments)
            out["expected"] = self.expected
        return out


def media_blob(rng, magic, size):
    return magic + rng.randbytes(max(0, size - len(magic)))


def instant(rng, i, n):
    """The i-th of n instants spread over ten years, in increasing order."""
    start = datetime.datetime(2012, 1, 1, tzinfo=datetime.timezone.utc)
    span = datetime.timedelta(days=3650)
    step = max(1, int(span.total_seconds() / max(n, 1)) - 1)
    t = start + span * (i / max(n, 1)) + datetime.timedelta(seconds=rng.randrange(0, step))
    return t.replace(microsecond=rng.choice([0, 0, 123000, 456789]))




def privacy_addressing(level, rng):
    followers = ACTOR + "/followers"
    if level == "public":
        return [PUBLIC], [followers]
    if level == "unlisted":
        return [followers], [PUBLIC]
    if level == "followers":
        return [followers], []
    if level == "dm":
        return ["https://other.example/users/bob%d" % rng.randrange(100)], []
    return [], []


def mastodon_items(args, rng, manifest, media_out):
    """Yields (outbox item, None) and appends (entry name, bytes) of media files."""
    base = 109000000000000000
    for i in range(args.posts):
        status_id = base + (args.first_post + i) * 7919
        t = instant(rng, i, args.posts)
        published = t.strftime("%Y-%m-%dT%H:%M:%S") + ("Z" if i % 3 else "+00:00")
        level = PRIVACY[i % len(PRIVACY)]
        to, cc = privacy_addressing(level, rng)
        manifest.records += 1
        broken = args.broken_every and i % args.broken_every == args.broken_every - 1
        if i % 6 == 5:  # a boost
            boosted = "https://other.example/users/carol/statuses/%d" % (108000000000000000 + i)
            obj = boosted if i % 12 == 5 else {"id": boosted, "type": "Note", "url": boosted,
                                               "content": "<p>%s</p>" % words(rng, 5)}
            item = {"id": "%s/statuses/%d/activity" % (ACTOR, status_id), "type": "Announce",
                    "actor": ACTOR, "published": published, "to": to, "cc": cc, "object": obj}
            if broken:
                item["published"] = "2022-13-45 25:61"
                manifest.skipped += 1
            else:
                # A boost is addressed like a post but has no attributedTo: never "followers".
                boost_level = "dm" if level == "followers" else level
                manifest.post(id=None, url=item["id"], item_type=1, privacy=boost_level,
                              flags=["boost"], attachment_count=None)
            yield item
            continue
        url = "https://social.example/@alice/%d" % status_id
        obj = {"id": "%s/statuses/%d" % (ACTOR, status_id), "type": "Note",
               "summary": None, "inReplyTo": None, "published": published, "url": url,
               "attributedTo": ACTOR, "to": to, "cc": cc, "sensitive": False,
               "content": "<p>%s</p>" % words(rng, rng.randrange(3, 25)),
               "contentMap": {"en": "<p>%s</p>" % words(rng, 3)}, "attachment": [], "tag": []}
        flags = ["post"]
        if i % 4 == 1:
            obj["inReplyTo"] = "https://other.example/users/bob/statuses/%d" % (107000000000000000 + i)
            flags.append("reply")
        if i % 5 == 2:
            obj["summary"] = "cw: " + words(rng, 2)
            obj["sensitive"] = True
            flags.append("sensitive")
        if i % 9 == 4:
            obj["type"] = "Question"
            obj["oneOf" if i % 2 else "anyOf"] = [
                {"type": "Note", "name": words(rng, 1), "replies": {"type": "Collection", "totalItems": 3}}
                for _ in range(3)]
            obj["endTime"] = published
            flags.append("poll")
        if args.media_every and i % args.media_every == 0:
            types = set()
            for k in range(1 + i % 3):
                mime, ext, magic = MEDIA_TYPES[(i + k) % len(MEDIA_TYPES)]
                path = "media_attachments/files/%03d/%03d/%03d/original/%x%d.%s" % (
                    i % 1000, (i // 1000) % 1000, k, status_id, k, ext)
                # Servers that keep media in object storage give absolute addresses.
                media_url = ("https://files.social.example/alice-bucket/" + path + "?v=2"
                             if args.absolute_media_urls and k % 2 == 0 else "/" + path)
                obj["attachment"].append({"type": "Document", "mediaType": mime, "url": media_url,
                                          "name": words(rng, 3) if k % 2 == 0 else None,
                                          "blurhash": "UBL_:rOpGG-oBUNG,qRj2so|=eE1w^n4S5NH",
                                          "width": 640, "height": 480})
                media_out.append((path, media_blob(rng, magic, args.media_bytes)))
                manifest.attachments.append(path)
                types.add(mime)
            flags.append("media")
        item = {"id": "%s/statuses/%d/activity" % (ACTOR, status_id), "type": "Create",
                "actor": ACTOR, "published": published, "to": to, "cc": cc, "object": obj}
        if broken:
            kind = (i // args.broken_every) % 3
            if kind == 0:
                del obj["published"]
            elif kind == 1:
                item["type"] = "Like"
            else:
                obj["published"] = t.strftime("%Y-%m-%dT%H:%M:%S")  # no offset
            manifest.skipped += 1
        else:
            manifest.post(id=status_id, url=url, item_type=0, privacy=level, flags=flags,
                          attachment_count=len(obj["attachment"]))
        yield item


def write_outbox(args, rng, manifest, media, out):
    out.write(('{"@context":"https://www.w3.org/ns/activitystreams","id":"outbox.json",'
               '"type":"OrderedCollection","totalItems":%d,"orderedItems":[\n' % args.posts).encode())
    for n, item in enumerate(mastodon_items(args, rng, manifest, media)):
        if n:
            out.write(b",\n")
        out.write(json.dumps(item, ensure_ascii=False).encode())
    out.write(b"]}\n")


ACTOR_JSON = {"@context": "https://www.w3.org/ns/activitystreams", "id": ACTOR, "type": "Person",
              "preferredUsername": "alice", "name": "Alice ✨", "summary": "<p>archiving things</p>"}


def write_mastodon(args, rng, manifest):
    media = []
    with tempfile.TemporaryFile() as outbox:
        write_outbox(args, rng, manifest, media, outbox)
        size = outbox.tell()
        outbox.seek(0)
        half = len(media) // 2
        extra = [("actor.json", json.dumps(ACTOR_JSON, ensure_ascii=False).encode()),
                 ("avatar.png", media_blob(rng, b"\x89PNG\r\n\x1a\n", 64)),
                 ("likes.json", b'{"type":"OrderedCollection","orderedItems":[]}')]
        # Media both before and after the outbox: nothing may depend on the order.
        if args.kind == "mastodon-zip":
            with zipfile.ZipFile(args.output, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
                for name, data in extra + media[:half]:
                    z.writestr(name, data)
                with z.open("outbox.json", "w", force_zip64=True) as f:
                    while chunk := outbox.read(1 << 20):
                        f.write(chunk)
                for name, data in media[half:]:
                    z.writestr(name, data, compress_type=zipfile.ZIP_STORED)
        else:
            with tarfile.open(args.output, "w:gz") as tar:
                def add(name, data):
                    info = tarfile.TarInfo(name)
                    info.size = len(data)
                    info.mtime = 1700000000
                    tar.addfile(info, io.BytesIO(data))
                for d in ["media_attachments", "media_attachments/files"]:
                    info = tarfile.TarInfo(d)
                    info.type = tarfile.DIRTYPE
                    tar.addfile(info)  # a folder is no attachment
                for name, data in extra + media[:half]:
                    add(name, data)
                info = tarfile.TarInfo("outbox.json")
                info.size = size
                tar.addfile(info, outbox)
                for name, data in media[half:]:
                    add(name, data)




def tweet_record(args, rng, manifest, i, media_out, old_layout):
    tweet_id = 1000000000000000000 + i * 104729 if not old_layout else 9007199254740993 + i * 104729
    t = instant(rng, i, args.posts)
    if old_layout:
        created = t.strftime("%Y-%m-%d %H:%M:%S +0000")
    else:
        created = t.strftime("%a %b %d %H:%M:%S +0000 %Y")
    text = words(rng, rng.randrange(3, 20))
    tweet = {"retweeted": False, "source": '<a href="https://mobile.twitter.com" rel="nofollow">Twitter Web App</a>',
             "entities": {"hashtags": [], "symbols": [], "user_mentions": [], "urls": []},
             "display_text_range": ["0", str(len(text))], "favorite_count": str(i % 13),
             "id_str": str(tweet_id), "truncated": False, "retweet_count": str(i % 7),
             "id": str(tweet_id), "created_at": created, "favorited": False,
             "full_text": text, "lang": "en"}
    author = "alice"  # from data/account.js, or the user object of the old layout
    item_type = 0
    flags = []
    if old_layout:
        del tweet["full_text"]
        tweet["text"] = text
        tweet["id"] = tweet_id  # a JSON number above 2^53
        tweet["user"] = {"name": "Alice", "screen_name": "alice", "id": 12345, "id_str": "12345"}
        author = "alice"
    if i % 4 == 1:
        # Older exports write the id as a number, newer ones as text.
        tweet["in_reply_to_status_id"] = tweet_id - 1 if old_layout else str(tweet_id - 1)
        tweet["in_reply_to_status_id_str"] = str(tweet_id - 1)
        tweet["in_reply_to_screen_name"] = "bob"
        flags.append("reply")
    if i % 5 == 2:
        tweet["possibly_sensitive"] = True
        flags.append("sensitive")
    elif i % 5 == 3:
        tweet["possibly_sensitive"] = False
    if i % 3 == 1:
        tweet["entities"]["urls"].append({
            "url": "https://t.co/x%d" % i, "expanded_url": "https://example.org/page/%d" % i,
            "display_url": "example.org/page/%d" % i, "indices": ["0", "23"]})
    if i % 6 == 5:
        item_type = 1
        rt_text = "RT @carol: " + words(rng, 6)
        if old_layout:
            tweet["text"] = rt_text
            tweet["retweeted_status"] = {"id": tweet_id - 5, "text": words(rng, 6),
                                         "user": {"screen_name": "carol"}}
        else:
            tweet["full_text"] = rt_text
    media_count = None  # tweets without a media array get no count
    if args.media_every and i % args.media_every == 0:
        media = []
        kinds = set()
        for k in range(1 + i % 3):
            kind = ["photo", "video", "animated_gif"][(i + k) % 3]
            # As Twitter names them: the file in the archive is "<tweet id>-<file of the URL>";
            # a video's URLs are its variants, the media_url is its thumbnail.
            stem = "%s%dk%d" % ("abcdefgh"[i % 8], i, k)
            if kind == "photo":
                thumb = "media/%s.jpg" % stem
            else:
                thumb = "ext_tw_video_thumb/%d/pu/img/%s.jpg" % (tweet_id + k, stem)
            name = "%d-%s.%s" % (tweet_id, stem, "jpg" if kind == "photo" else "mp4")
            entry = {"type": kind, "media_url": "http://pbs.twimg.com/" + thumb,
                     "media_url_https": "https://pbs.twimg.com/" + thumb, "id_str": str(tweet_id + k)}
            if kind != "photo":
                base = "https://video.twimg.com/ext_tw_video/%d/pu/" % (tweet_id + k)
                entry["video_info"] = {"variants": [
                    {"content_type": "application/x-mpegURL", "url": base + "pl/%s.m3u8?tag=12" % stem},
                    {"bitrate": "832000", "content_type": "video/mp4",
                     "url": base + "vid/640x360/%s.mp4?tag=12" % stem}]}
            media.append(entry)
            kinds.add("image" if kind == "photo" else "video")
            media_out.append((name, media_blob(rng, b"\xff\xd8\xff\xe0", args.media_bytes)))
        tweet["extended_entities"] = {"media": media}
        tweet["entities"]["media"] = media[:1]
        media_count = len(media)
        flags.append("media")
    manifest.records += 1
    broken = args.broken_every and i % args.broken_every == args.broken_every - 1
    if broken:
        kind = (i // args.broken_every) % 3
        if kind == 0:
            del tweet["created_at"]
        elif kind == 1:
            tweet["created_at"] = "yesterday at noon"
        else:
            del tweet["id"]
        manifest.skipped += 1
    else:
        flags.append("boost" if item_type else "post")
        manifest.post(id=tweet_id, url="%s/@%s/statuses/%d" % (TWITTER, author, tweet_id),
                      item_type=item_type, privacy="public", flags=flags,
                      attachment_count=media_count)
    return tweet, t


def write_js_array(stream, header, records, wrap, escape_slashes=False):
    stream.write(header.encode())
    for n, rec in enumerate(records):
        stream.write(b",\n" if n else b"\n")
        text = json.dumps({"tweet": rec} if wrap else rec, ensure_ascii=False, indent=None)
        if escape_slashes:
            text = text.replace("/", "\\/")
        stream.write(text.encode())
    stream.write(b"\n]")


def like_records(args, rng, manifest):
    """Likes of other accounts' tweets, from 2011 on, as data/like.js holds them."""
    for i in range(args.likes):
        tweet_id = ((rng.randrange(10**11, 4 * 10**11)) << 22) + rng.randrange(1 << 22)
        manifest.likes += 1
        yield {"like": {"tweetId": str(tweet_id), "fullText": words(rng, rng.randint(3, 30)),
                        "expandedUrl": "https://twitter.com/i/web/status/%d" % tweet_id}}


def write_twitter_json(args, rng, manifest):
    kind = args.kind
    old = kind == "twitter-index"
    media = []
    media_dir = {"twitter-tweets": "data/tweets_media/", "twitter-tweet": "data/tweet_media/",
                 "twitter-index": "tweet_media/", "twitter-root": "tweet_media/"}[kind]
    with zipfile.ZipFile(args.output, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        z.writestr("data/", b"")
        z.writestr("data/manifest.js", 'window.__THAR_CONFIG = {"userInfo":{"userName":"alice"}}')
        z.writestr("data/account.js", 'window.YTD.account.part0 = [{"account":{"username":"alice"}}]')
        if kind in ("twitter-tweets", "twitter-tweet"):
            stem = "tweets" if kind == "twitter-tweets" else "tweet"
            parts = max(1, args.parts)
            per_part = (args.posts + parts - 1) // parts
            for p in range(parts):
                name = "data/%s.js" % stem if p == 0 else "data/%s-part%d.js" % (stem, p)
                lo, hi = p * per_part, min(args.posts, (p + 1) * per_part)
                with z.open(name, "w", force_zip64=True) as f:
                    recs = (tweet_record(args, rng, manifest, i, media, old)[0] for i in range(lo, hi))
                    write_js_array(f, "window.YTD.%s.part%d = [" % (stem, p), recs, True)
        elif kind == "twitter-root":
            with z.open("tweet.js", "w", force_zip64=True) as f:
                recs = (tweet_record(args, rng, manifest, i, media, old)[0] for i in range(args.posts))
                write_js_array(f, "window.YTD.tweet.part0 = [", recs, False)
        else:
            # Tweets come in time order, so each month's file is written once, in one go.
            index = []

            def flush(month, tweets):
                year, mon = month
                name = "data/js/tweets/%04d_%02d.js" % (year, mon)
                var = "tweets_%04d_%02d" % (year, mon)
                with z.open(name, "w", force_zip64=True) as f:
                    write_js_array(f, "Grailbird.data.%s = \n[" % var, tweets, False, escape_slashes=True)
                index.insert(0, {"file_name": name, "year": year, "var_name": var,
                                 "tweet_count": len(tweets), "month": mon})

            month, tweets = None, []
            for i in range(args.posts):
                tweet, t = tweet_record(args, rng, manifest, i, media, old)
                if month is not None and (t.year, t.month) != month:
                    flush(month, tweets)
                    tweets = []
                month = (t.year, t.month)
                tweets.append(tweet)
            if tweets:
                flush(month, tweets)
            z.writestr("data/js/tweet_index.js",
                       "var tweet_index = " + json.dumps(index, indent=1).replace("/", "\\/"))
        if args.likes > 0:
            with z.open("data/like.js", "w", force_zip64=True) as f:
                write_js_array(f, "window.YTD.like.part0 = [", like_records(args, rng, manifest), False)
        nested = media[: len(media) // 2] if args.nested_media else []
        for name, data in media[len(nested):]:
            z.writestr(media_dir + name, data, compress_type=zipfile.ZIP_STORED)
            manifest.attachments.append("tweet_media/" + name)
        if nested:
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as inner:
                for name, data in nested:
                    inner.writestr(name, data)
                    manifest.attachments.append("tweet_media/" + name)
            z.writestr(media_dir + "more_media.zip", buf.getvalue())


def csv_field(value):
    if value is None:
        return ""
    s = str(value)
    if any(c in s for c in ',"\r\n'):
        return '"' + s.replace('"', '""') + '"'
    return s


def write_twitter_csv(args, rng, manifest):
    columns = ["tweet_id", "in_reply_to_status_id", "in_reply_to_user_id", "timestamp", "source",
               "text", "retweeted_status_id", "retweeted_status_user_id",
               "retweeted_status_timestamp", "expanded_urls"]
    with zipfile.ZipFile(args.output, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        z.writestr("data/js/user_details.js", 'var user_details = {"screen_name":"alice"}')
        with z.open("tweets.csv", "w", force_zip64=True) as f:
            f.write((",".join('"%s"' % c for c in columns) + "\n").encode())
            for i in range(args.posts):
                tweet_id = 200000000000000000 + i * 7
                t = instant(rng, i, args.posts).replace(microsecond=0)
                text = words(rng, rng.randrange(3, 15))
                if i % 7 == 3:
                    text += ', "quoted", and\na second line'
                row = {"tweet_id": tweet_id, "timestamp": t.strftime("%Y-%m-%d %H:%M:%S +0000"),
                       "source": '<a href="http://twitter.com" rel="nofollow">Twitter Web Client</a>',
                       "text": text}
                if i % 4 == 1:
                    row["in_reply_to_status_id"] = tweet_id - 1
                    row["in_reply_to_user_id"] = 777
                if i % 6 == 5:
                    row["retweeted_status_id"] = tweet_id - 5
                    row["retweeted_status_user_id"] = 888
                    row["retweeted_status_timestamp"] = row["timestamp"]
                if i % 3 == 0:
                    row["expanded_urls"] = "https://example.org/%d,https://example.com/ü" % i
                manifest.records += 1
                if args.broken_every and i % args.broken_every == args.broken_every - 1:
                    if (i // args.broken_every) % 2:
                        row["tweet_id"] = ""
                    else:
                        row["timestamp"] = "31/12/2012"
                    manifest.skipped += 1
                else:
                    retweet = i % 6 == 5
                    flags = (["reply"] if i % 4 == 1 else []) + (["boost"] if retweet else ["post"])
                    manifest.post(id=tweet_id, url="%s/@Twitter/statuses/%d" % (TWITTER, tweet_id),
                                  item_type=int(retweet), privacy="public", flags=flags,
                                  attachment_count=None)
                f.write((",".join(csv_field(row.get(c)) for c in columns) + "\r\n").encode())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("kind", choices=["mastodon-zip", "mastodon-tgz", "twitter-tweets",
                                         "twitter-tweet", "twitter-index", "twitter-root",
                                         "twitter-csv"])
    parser.add_argument("output")
    parser.add_argument("--posts", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--first-post", type=int, default=0,
                        help="Mastodon: number the posts from this one on, so archives differ")
    parser.add_argument("--parts", type=int, default=1, help="tweet files (data/tweets.js layouts)")
    parser.add_argument("--media-every", type=int, default=3, help="every K-th post has media; 0: none")
    parser.add_argument("--media-bytes", type=int, default=256)
    parser.add_argument("--broken-every", type=int, default=0, help="damage every K-th record")
    parser.add_argument("--nested-media", action="store_true", help="half the tweet media in a zip")
    parser.add_argument("--absolute-media-urls", action="store_true",
                        help="mastodon: every other attachment url is absolute")
    parser.add_argument("--manifest", help="write the expected import result here (JSON)")
    parser.add_argument("--records", action="store_true", help="list every expected post in the manifest")
    parser.add_argument("--likes", type=int, default=0, help="likes in data/like.js (Twitter JSON layouts)")
    args = parser.parse_args(argv)

    rng = random.Random(args.seed)
    manifest = Manifest(args.records)
    if args.kind.startswith("mastodon"):
        write_mastodon(args, rng, manifest)
    elif args.kind == "twitter-csv":
        write_twitter_csv(args, rng, manifest)
    else:
        write_twitter_json(args, rng, manifest)
    if args.manifest:
        with open(args.manifest, "w", encoding="utf-8") as f:
            json.dump(manifest.to_json(), f, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
