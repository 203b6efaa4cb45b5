#!/usr/bin/python3
"""Writes the picture fixtures of the codec tests with encoders independent of ours
(Pillow, ImageMagick, and a small QOI writer below), plus the pixels each must decode to.

Run once; the outputs are committed, so the tests need neither Pillow nor ImageMagick:
    /usr/bin/python3 scripts/make-codec-fixtures.py   (Debian's Python, which has Pillow)
Outputs: src/codec/tests/fixtures/<name> and src/codec/tests/expected/<name>.rgba
(the expected picture: width and height as little-endian 32-bit numbers, then RGBA bytes).
"""
import io
import os
import struct
import subprocess
import tempfile

from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "codec", "tests")
FIX = os.path.join(ROOT, "fixtures")
EXP = os.path.join(ROOT, "expected")
CONVERT = "/usr/bin/convert"  # the real ImageMagick, not a wrapper on PATH
W, H = 13, 7  # odd width: row padding and odd strides get exercised


def source():
    """RGBA test picture: colour ramps, alpha from 0 to 255 across the columns."""
    img = Image.new("RGBA", (W, H))
    for y in range(H):
        for x in range(W):
            img.putpixel((x, y), ((x * 19 + y * 7) % 256, (y * 37) % 256, (x * y * 11 + 40) % 256,
                                  round(x * 255 / (W - 1))))
    return img


def opaque(img):
    return img.convert("RGB").convert("RGBA")


def write(name, data, expected):
    with open(os.path.join(FIX, name), "wb") as f:
        f.write(data)
    exp = expected.convert("RGBA")
    with open(os.path.join(EXP, name + ".rgba"), "wb") as f:
        f.write(struct.pack("<II", exp.width, exp.height) + exp.tobytes())


def pil(img, fmt, **kw):
    b = io.BytesIO()
    img.save(b, fmt, **kw)
    return b.getvalue()


def magick(img, args, out_ext):
    """Encodes with ImageMagick from a lossless PNG of img; returns the file bytes."""
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.png")
        img.save(src)
        out = os.path.join(d, "out." + out_ext.split(":")[-1].lower())
        target = (out_ext.split(":")[0] + ":" + out) if ":" in out_ext else out
        # -strip: no dates or profiles after the pixels, so a cut file always loses pixels.
        subprocess.run([CONVERT, src, "-strip"] + args + [target], check=True)
        with open(out, "rb") as f:
            return f.read()


def qoi(img):
    """QOI writer after the format's published description (4 channels, sRGB)."""
    px = img.convert("RGBA").tobytes()
    out = bytearray(b"qoif" + struct.pack(">II", img.width, img.height) + bytes([4, 0]))
    index = [(0, 0, 0, 0)] * 64
    prev, run = (0, 0, 0, 255), 0
    n = img.width * img.height
    for i in range(n):
        p = tuple(px[i * 4:i * 4 + 4])
        if p == prev:
            run += 1
            if run == 62 or i == n - 1:
                out.append(0xC0 | (run - 1))
                run = 0
            continue
        if run:
            out.append(0xC0 | (run - 1))
            run = 0
        h = (p[0] * 3 + p[1] * 5 + p[2] * 7 + p[3] * 11) % 64
        if index[h] == p:
            out.append(h)
        elif p[3] != prev[3]:
            out += bytes([0xFF]) + bytes(p)
        else:
            dr, dg, db = ((p[c] - prev[c] + 128) % 256 - 128 for c in range(3))
            if -2 <= dr <= 1 and -2 <= dg <= 1 and -2 <= db <= 1:
                out.append(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2))
            elif -32 <= dg <= 31 and -8 <= dr - dg <= 7 and -8 <= db - dg <= 7:
                out += bytes([0x80 | (dg + 32), (dr - dg + 8) << 4 | (db - dg + 8)])
            else:
                out += bytes([0xFE]) + bytes(p[:3])
        index[h] = p
        prev = p
    return bytes(out + b"\0" * 7 + b"\1")


def grey16_png():
    """16-bit grey PNG written by hand (Pillow writes 16-bit grey only from I;16)."""
    import zlib
    g = source().convert("L")
    raw = b"".join(b"\0" + b"".join(struct.pack(">H", g.getpixel((x, y)) * 257) for x in range(W)) for y in range(H))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 16, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")), g


def main():
    os.makedirs(FIX, exist_ok=True)
    os.makedirs(EXP, exist_ok=True)
    s = source()
    rgb = opaque(s)
    grey = s.convert("L")
    pal = s.convert("RGB").quantize(16)
    # Binary alpha for formats that keep only on/off.
    on_off = s.copy()
    on_off.putalpha(s.getchannel("A").point(lambda a: 255 if a >= 128 else 0))

    # PNG
    write("png_rgba.png", pil(s, "PNG"), s)
    write("png_rgb.png", pil(s.convert("RGB"), "PNG"), rgb)
    write("png_grey.png", pil(grey, "PNG"), grey)
    data, g = grey16_png()
    write("png_grey16.png", data, g)
    pal_t = pal.copy()
    pal_t.info["transparency"] = 0
    write("png_palette_trns.png", pil(pal_t, "PNG", transparency=0), pal_t.convert("RGBA"))
    write("png_interlaced.png", magick(s, ["-interlace", "PNG"], "PNG32:png"), s)
    write("png_rgba16.png", magick(s, ["-depth", "16"], "PNG64:png"), s)
    # JPEG (expected pixels: libjpeg's own decoding through Pillow)
    for name, img, args in (("jpeg_rgb.jpg", s.convert("RGB"), {"quality": 95}),
                            ("jpeg_grey.jpg", grey, {"quality": 95}),
                            ("jpeg_progressive.jpg", s.convert("RGB"), {"quality": 90, "progressive": True})):
        data = pil(img, "JPEG", **args)
        write(name, data, Image.open(io.BytesIO(data)).convert("RGBA"))
    data = magick(s.convert("RGB"), ["-colorspace", "CMYK", "-quality", "100"], "JPEG:jpg")
    write("jpeg_cmyk.jpg", data, rgb)  # compared loosely: CMYK conversions differ
    # GIF
    write("gif_palette.gif", pil(pal, "GIF"), pal)
    gt = on_off.convert("RGB").quantize(15)
    gt_rgba = gt.convert("RGBA")
    mask = on_off.getchannel("A")
    gt_rgba.putalpha(mask)
    gt_rgba = Image.composite(gt_rgba, Image.new("RGBA", (W, H), (0, 0, 0, 0)), mask)
    gt_p = gt.copy()
    gt_p.putpalette(gt.getpalette()[:45] + [0, 0, 0])
    for y in range(H):
        for x in range(W):
            if mask.getpixel((x, y)) == 0:
                gt_p.putpixel((x, y), 15)
    write("gif_transparent.gif", pil(gt_p, "GIF", transparency=15), gt_rgba)
    write("gif_interlaced.gif", magick(pal.convert("RGB"), ["-interlace", "GIF"], "GIF:gif"), pal)
    # BMP
    write("bmp_24.bmp", pil(s.convert("RGB"), "BMP"), rgb)
    write("bmp_8.bmp", pil(pal, "BMP"), pal)
    write("bmp_1.bmp", pil(grey.convert("1"), "BMP"), grey.convert("1"))
    write("bmp_32_bitfields_alpha.bmp", magick(s, [], "BMP:bmp"), s)
    write("bmp_rle8.bmp", magick(pal.convert("RGB"), ["-colors", "16", "-compress", "RLE", "-type", "Palette"], "BMP3:bmp"),
          Image.open(io.BytesIO(magick(pal.convert("RGB"), ["-colors", "16", "-compress", "RLE", "-type", "Palette"], "BMP3:bmp"))))
    data = magick(s.convert("RGB"), ["-define", "bmp:subtype=RGB565"], "BMP:bmp")
    write("bmp_16_565.bmp", data, Image.open(io.BytesIO(data)))
    # ICO
    write("ico_png.ico", pil(s, "ICO", sizes=[(W, H)]), s)
    write("ico_bmp32.ico", pil(s, "ICO", sizes=[(W, H)], bitmap_format="bmp"), s)
    data = magick(on_off, ["-colors", "8"], "ICO:ico")
    write("ico_indexed_mask.ico", data, Image.open(io.BytesIO(data)))
    # TIFF
    write("tiff_rgba.tif", pil(s, "TIFF"), s)
    write("tiff_rgb_lzw.tif", pil(s.convert("RGB"), "TIFF", compression="tiff_lzw"), rgb)
    write("tiff_grey.tif", pil(grey, "TIFF"), grey)
    write("tiff_palette.tif", pil(pal, "TIFF"), pal)
    write("tiff_tiled.tif", magick(s, ["-define", "tiff:tile-geometry=16x16", "-define", "tiff:alpha=unassociated"], "TIFF:tif"), s)
    write("tiff_grey16.tif", magick(grey, ["-depth", "16"], "TIFF:tif"), grey)
    # WebP
    write("webp_lossless.webp", pil(s, "WEBP", lossless=True, exact=True), s)
    data = pil(s, "WEBP", quality=80)
    write("webp_lossy.webp", data, Image.open(io.BytesIO(data)).convert("RGBA"))
    # Netpbm
    bw = grey.convert("1")
    write("pnm_p1.pbm", magick(bw, ["-compress", "none"], "PBM:pbm"), bw)
    write("pnm_p2.pgm", magick(grey, ["-compress", "none"], "PGM:pgm"), grey)
    write("pnm_p3.ppm", magick(s.convert("RGB"), ["-compress", "none"], "PPM:ppm"), rgb)
    write("pnm_p4.pbm", magick(bw, [], "PBM:pbm"), bw)
    write("pnm_p5.pgm", magick(grey, [], "PGM:pgm"), grey)
    write("pnm_p5_16.pgm", magick(grey, ["-depth", "16"], "PGM:pgm"), grey)
    write("pnm_p6.ppm", magick(s.convert("RGB"), [], "PPM:ppm"), rgb)
    write("pnm_p7_rgba.pam", magick(s, [], "PAM:pam"), s)
    # QOI
    write("qoi_rgba.qoi", qoi(s), s)
    # TGA (no signature: decode_picture refuses it; load_picture_file reads it by name)
    write("tga_rle.tga", pil(s, "TGA", compression="tga_rle"), s)


if __name__ == "__main__":
    main()
