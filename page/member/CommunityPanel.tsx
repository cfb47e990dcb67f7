import { pictures } from '../assets/pictures';

const CARDS = [
  { src: pictures.groupQr, caption: '微信交流群' },
  { src: pictures.wechatQr, caption: '开发者微信' },
];

/** The service's WeChat group and the developer's WeChat contact, as QR pictures. */
export function CommunityPanel() {
  return (
    <div class="flex flex-col gap-4 md:flex-row">
      {CARDS.map(({ src, caption }) => (
        <figure key={caption} class="flex flex-col items-center gap-2 md:w-1/2">
          <img src={src} alt={caption} class="w-full rounded-lg border border-base-300" />
          <figcaption class="text-primary-on-base">{caption}</figcaption>
        </figure>
      ))}
    </div>
  );
}
