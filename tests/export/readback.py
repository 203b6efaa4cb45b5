#!/usr/bin/python3
"""Every export format read back by a decoder that is not ours.

  readback.py <export_bench>

One RGBA picture with transparent, half-transparent and opaque areas and more than 256
colours goes through `export_bench <picture> <folder>`, which writes it in every export
format. Pillow, ImageMagick, dwebp, pngcheck, qpdf, pdftoppm and pdfimages then read the
files: lossless formats must give the exact pixels (the formats without alpha: the pixels
laid on white), JPEG must equal cjpeg's bytes and stay close, GIF keeps on/off alpha and
colours within what a 256-colour palette allows.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


W, H = 97, 1100  # tall enough for two A4 pages (1045 rows a page)


def make_picture():
    px = []
    for y in range(H):
        for x in range(W):
            r, g, b = (x * 37 + y * 3) % 256, (y * 11 + x) % 256, (x * y) % 256
            if x < 10:
                a = 0
            elif x < 40:
                a = (y * 7 + x * 13) % 256
            else:
                a = 255
            px.append((r, g, b, a))
    img = Image.new("RGBA", (W, H))
    img.putdata(px)
    return img


def flatten(img, bg=(255, 255, 255)):
    out = []
    for (r, g, b, a) in img.getdata():
        out.append(tuple((c * a + k * (255 - a) + 127) // 255 for c, k in zip((r, g, b), bg)))
    return out


def qoi_decode(data):
    """A plain reading of the QOI format: header, ops, end marker."""
    assert data[:4] == b"qoif"
    w, h, channels, space = struct.unpack(">IIBB", data[4:14])
    seen = [(0, 0, 0, 0)] * 64
    px = (0, 0, 0, 255)
    out, i = [], 14
    while len(out) < w * h:
        b = data[i]
        i += 1
        if b == 0xFE:
            px = (data[i], data[i + 1], data[i + 2], px[3]); i += 3
        elif b == 0xFF:
            px = tuple(data[i:i + 4]); i += 4
        elif b >> 6 == 0:
            px = seen[b]
        elif b >> 6 == 1:
            px = ((px[0] + ((b >> 4) & 3) - 2) % 256, (px[1] + ((b >> 2) & 3) - 2) % 256, (px[2] + (b & 3) - 2) % 256, px[3])
        elif b >> 6 == 2:
            dg = (b & 63) - 32
            b2 = data[i]; i += 1
            px = ((px[0] + dg + (b2 >> 4) - 8) % 256, (px[1] + dg) % 256, (px[2] + dg + (b2 & 15) - 8) % 256, px[3])
        else:
            out.extend([px] * ((b & 63) + 1))
            seen[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px
            continue
        seen[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px
        out.append(px)
    return w, h, channels, space, out[:w * h], data[-8:]


def pam_read(data):
    """Header fields and samples of a Netpbm PAM file."""
    end = data.index(b"ENDHDR\n") + 7
    fields = dict(line.split(" ", 1) for line in data[3:end - 7].decode().splitlines())
    return data[:end], fields, data[end:]


def png_chunks(data):
    i, kinds = 8, []
    while i < len(data):
        n = struct.unpack(">I", data[i:i + 4])[0]
        kinds.append(data[i + 4:i + 8].decode())
        i += 12 + n
    return kinds


def psnr(a, b):
    import math
    se = sum((p - q) ** 2 for pa, pb in zip(a, b) for p, q in zip(pa, pb)) / (3 * len(a))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 / se)


def diff_stats(a, b):
    d = [abs(p - q) for pa, pb in zip(a, b) for p, q in zip(pa, pb)]
    return max(d), sum(d) / len(d)


def main():
    bench = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="tb-export-readback-")
    src = os.path.join(tmp, "in.png")
    pic = make_picture()
    pic.save(src)
    rgba = list(pic.getdata())
    check(len(set(rgba)) > 256, "the test picture has more than 256 colours")
    flat = flatten(pic)
    out = os.path.join(tmp, "out")
    subprocess.run([bench, src, out], check=True, stdout=subprocess.DEVNULL)
    f = lambda name: os.path.join(out, name)
    read = lambda name: open(f(name), "rb").read()

    # PNG: pngcheck's verdict, the chunk list, colour type 6, pixels.
    pc = subprocess.run(["pngcheck", f("out.png")], capture_output=True, text=True)
    check(pc.returncode == 0, "pngcheck accepts out.png: " + pc.stdout.strip())
    data = read("out.png")
    kinds = png_chunks(data)
    check(kinds[0] == "IHDR" and kinds[-1] == "IEND" and set(kinds[1:-1]) == {"IDAT"}, "PNG holds IHDR, IDAT, IEND only")
    check(data[24:26] == b"\x08\x06", "PNG is 8-bit RGBA")
    check(list(Image.open(f("out.png")).convert("RGBA").getdata()) == rgba, "PNG pixels exact (Pillow)")

    for name in ("out.tiff", "out.tga"):
        img = Image.open(f(name))
        if name == "out.tga":
            check(read(name)[2] == 10 and read(name)[17] == 0x28, "TGA is run-length, descriptor 0x28")
        check(img.size == (W, H) and list(img.convert("RGBA").getdata()) == rgba, name + " pixels exact (Pillow)")
    # ICO: shrunk to a longer side of 256 (97 x 1100 -> 23 x 256) with Lanczos-3 on each straight channel,
    # as Pillow's LANCZOS does to a single band (its RGBA resize would premultiply).
    ico = Image.open(f("out.ico"))
    check(ico.size == (23, 256), "ICO shrunk to 23 x 256 (Pillow reads %s)" % (ico.size,))
    ref = Image.merge("RGBA", [band.resize((23, 256), Image.LANCZOS) for band in pic.split()])
    worst, mean = diff_stats(list(ico.convert("RGBA").getdata()), list(ref.getdata()))
    check(mean < 4, "ICO close to Pillow's Lanczos-3 of the picture (mean %.2f < 4, max %d)" % (mean, worst))
    check(list(Image.open(f("out.bmp")).convert("RGB").getdata()) == flat, "BMP pixels = picture on white (Pillow)")

    head, fields, samples = pam_read(read("out.ppm"))
    check(head == ("P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" % (W, H)).encode(),
          "PAM header bytes")
    im = subprocess.run(["/usr/bin/convert", f("out.ppm"), "rgb:-"], capture_output=True)
    check(im.returncode == 0 and im.stdout == bytes(c for p in flat for c in p),
          "PAM pixels = picture on white (ImageMagick)")

    dw = subprocess.run(["dwebp", "-quiet", f("out.webp"), "-pam", "-o", "-"], capture_output=True)
    _, wf, wpx = pam_read(dw.stdout) if dw.returncode == 0 else (b"", {}, b"")
    check(wf.get("DEPTH") == "4" and wpx == bytes(c for p in rgba for c in p), "WebP pixels exact (dwebp)")

    w, h, ch, space, qpx, tail = qoi_decode(read("out.qoi"))
    check((w, h, ch, space) == (W, H, 4, 0) and qpx == rgba and tail == b"\0" * 7 + b"\1", "QOI pixels exact")

    # JPEG: cjpeg of the same pixels gives the same bytes; Pillow reads it close to them.
    ppm = os.path.join(tmp, "flat.ppm")
    with open(ppm, "wb") as fh:
        fh.write(b"P6\n%d %d\n255\n" % (W, H) + bytes(c for p in flat for c in p))
    cj = subprocess.run(["cjpeg", "-quality", "90", "-sample", "1x1", ppm], capture_output=True)
    check(cj.returncode == 0 and cj.stdout == read("out.jpg"), "JPEG q90 is byte-identical to cjpeg -quality 90 -sample 1x1")
    db = psnr(list(Image.open(f("out.jpg")).convert("RGB").getdata()), flat)
    check(db >= 30, "JPEG within tolerance (PSNR %.1f dB >= 30 on this deliberately noisy picture)" % db)

    # GIF: alpha on or off, at most 256 colours, each near its original.
    gif = Image.open(f("out.gif"))
    check(len(gif.getpalette()) // 3 <= 256, "GIF palette of at most 256 colours")
    g = list(gif.convert("RGBA").getdata())
    check(all((q[3] == 0) == (p[3] == 0) for p, q in zip(rgba, g)), "GIF transparent exactly where alpha is 0")
    # Each opaque pixel shows a palette colour nearest to its own (sum of channel distances).
    pal = gif.getpalette()
    trans = gif.info.get("transparency")
    colours = [tuple(pal[i * 3:i * 3 + 3]) for i in range(len(pal) // 3) if i != trans]
    l1 = lambda a, b: sum(abs(x - y) for x, y in zip(a, b))
    nearest = {}
    ok = True
    for p, q in zip(rgba, g):
        if p[3]:
            best = nearest.get(p[:3])
            if best is None:
                best = nearest[p[:3]] = min(l1(p[:3], c) for c in colours)
            ok = ok and l1(p[:3], q[:3]) == best
    check(len(colours) <= 255 and ok, "GIF: every opaque pixel takes its nearest colour of the quantised palette")

    # GIF whose transparent pixels come only after more than 256 colours: a slot stays kept for them.
    late = Image.new("RGBA", (64, 64))
    late.putdata([((x * 4) % 256, y * 4, (x + y) * 2 % 256, 0 if y >= 56 else 255) for y in range(64) for x in range(64)])
    late_src = os.path.join(tmp, "late.png")
    late.save(late_src)
    late_out = os.path.join(tmp, "late")
    subprocess.run([bench, late_src, late_out], check=True, stdout=subprocess.DEVNULL)
    gif = Image.open(os.path.join(late_out, "out.gif"))
    g = list(gif.convert("RGBA").getdata())
    check(gif.info.get("transparency") is not None and
          all((q[3] == 0) == (p[3] == 0) for p, q in zip(late.getdata(), g)),
          "GIF transparent exactly where alpha is 0 when the transparent pixels come after 256 colours")

    # PDF, lossy (as written above) and lossless: qpdf's check, page counts, pixels back.
    lossless = os.path.join(tmp, "lossless")
    subprocess.run([bench, src, lossless, "--lossless-pdf"], check=True, stdout=subprocess.DEVNULL)
    for folder, kind in ((out, "JPEG"), (lossless, "lossless")):
        for name, pages in (("out-fit.pdf", 1), ("out-a4.pdf", 2)):
            path = os.path.join(folder, name)
            q = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
            check(q.returncode == 0 and "No syntax or stream encoding errors" in q.stdout, "qpdf --check %s %s" % (kind, name))
            prefix = os.path.join(folder, name[:-4] + "-page")
            subprocess.run(["pdftoppm", "-r", "96", "-png", path, prefix], check=True)
            rendered = sorted(p for p in os.listdir(folder) if p.startswith(name[:-4] + "-page"))
            check(len(rendered) == pages, "%s %s renders %d page(s)" % (kind, name, pages))
        # A fitted page at 0.75 points a pixel is 96 dpi: one page pixel per picture pixel. pdftoppm's
        # Splash renderer smooths images even at 1:1, so the exact comparison uses poppler's Cairo one.
        page = Image.open(os.path.join(folder, sorted(p for p in os.listdir(folder) if p.startswith("out-fit-page"))[0]))
        check(page.size == (W, H), "%s fitted page renders at %d x %d by pdftoppm" % (kind, W, H))
        subprocess.run(["pdftocairo", "-r", "96", "-png", os.path.join(folder, "out-fit.pdf"), os.path.join(folder, "cairo")],
                       check=True)
        page = Image.open(os.path.join(folder, sorted(p for p in os.listdir(folder) if p.startswith("cairo"))[0]))
        got = list(page.convert("RGB").getdata())
        if kind == "lossless":
            check(page.size == (W, H) and got == flat, "lossless fitted page renders back to the picture exactly (pdftocairo)")
        else:
            db = psnr(got, flat)
            check(page.size == (W, H) and db >= 30, "JPEG fitted page renders within tolerance (PSNR %.1f dB >= 30)" % db)
        # Strip pages: the embedded images are the picture's rows, cut at 1045.
        subprocess.run(["pdfimages", "-png", os.path.join(folder, "out-a4.pdf"), os.path.join(folder, "strip")], check=True)
        strips = [Image.open(os.path.join(folder, p)).convert("RGB") for p in sorted(os.listdir(folder)) if p.startswith("strip")]
        check([s.size for s in strips] == [(W, 1045), (W, H - 1045)], "%s A4 strips of 1045 rows and the rest" % kind)
        if kind == "lossless":
            check(sum((list(s.getdata()) for s in strips), []) == flat, "lossless A4 strips hold the picture's rows exactly")

    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    subprocess.run(["rm", "-rf", tmp])
    print("all read back")


if __name__ == "__main__":
    main()
