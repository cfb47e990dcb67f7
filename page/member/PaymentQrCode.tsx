import { useEffect, useState } from 'preact/hooks';

/** The QR drawing of `text` as an SVG document: black modules, error correction M, no quiet zone of its own. */
export async function qrCodeSvg(text: string): Promise<string> {
  // The encoder is its own chunk, fetched the first time a code is shown.
  const { toString } = await import('qrcode');
  return toString(text, {
    type: 'svg',
    errorCorrectionLevel: 'M',
    margin: 0,
    color: { dark: '#000000', light: '#ffffff' },
  });
}

/** A white 160 px box with a 12 px margin (the code's quiet zone) holding the code of `address`. */
export function PaymentQrCode({ address }: { address: string }) {
  const [svg, setSvg] = useState<{ address: string; picture: string }>();
  useEffect(() => {
    let current = true;
    void qrCodeSvg(address).then((picture) => {
      if (current) setSvg({ address, picture: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(picture)}` });
    });
    return () => {
      current = false;
    };
  }, [address]);
  return (
    <div class="mx-auto box-border h-40 w-40 rounded-lg border border-base-300 bg-white p-3" data-testid="payment-qr">
      {svg?.address === address && <img src={svg.picture} alt="支付二维码" class="block h-full w-full" />}
    </div>
  );
}
