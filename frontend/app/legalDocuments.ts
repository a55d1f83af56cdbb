// The three legal documents. Titles, version lines and the number of sections
// are fixed; the bodies below are PLACEHOLDER TEXT standing in for the product
// owner's wording, which replaces them here (same markdown subset, same
// headings and section counts).

import { FEEDBACK_EMAIL } from "./buildSettings";

export type LegalDocKey = "terms" | "privacy" | "disclaimer";

export interface LegalDocument {
  title: string;
  version: string;
  body: string;
}

export const LEGAL_DOC_ORDER: readonly LegalDocKey[] = Object.freeze(["terms", "privacy", "disclaimer"]);

const PLACEHOLDER_NOTE = "（占位文本，正式条款以产品方发布的版本为准。）";

function sections(headings: readonly string[], paragraph: (index: number) => string): string {
  return headings.map((heading, index) => `# ${heading}\n${paragraph(index)}`).join("\n\n");
}

const TERMS_BODY = sections(
  ["1. 协议范围", "2. 账号与登录", "3. 服务内容", "4. 使用规范", "5. 协议变更", "6. 联系我们"],
  (index) =>
    [
      `${PLACEHOLDER_NOTE}本协议适用于你使用 Tavelund 桌面看盘服务的全部行为。`,
      "你可以使用手机号注册并登录，请妥善保管账号与密码。",
      "- 自选股与行情展示\n- 价格提醒与通知\n- **AI 助手**提供的信息仅供参考",
      "不得利用本服务从事违法违规活动，不得干扰服务的正常运行。",
      "协议变更后将在应用内公布，继续使用即视为同意变更后的协议。",
      `如有疑问，请发送邮件至 ${FEEDBACK_EMAIL}。`,
    ][index],
);

const PRIVACY_BODY = sections(
  ["1. 适用范围", "2. 收集的信息", "3. 信息的使用", "4. 信息的存储", "5. 信息的共享", "6. 你的权利", "7. 联系我们"],
  (index) =>
    [
      `${PLACEHOLDER_NOTE}本政策说明 Tavelund 如何处理你的个人信息。`,
      "- 账号信息：手机号\n- 使用信息：自选股列表与偏好设置",
      "收集的信息仅用于提供和改进服务。",
      "信息存储于境内服务器，并采取合理的安全措施。",
      "除法律法规要求外，不会向第三方提供你的个人信息。",
      "你可以查询、更正或删除你的个人信息，也可以注销账号。",
      `如有疑问，请发送邮件至 ${FEEDBACK_EMAIL}。`,
    ][index],
);

const DISCLAIMER_BODY = sections(
  ["一、行情数据", "二、投资风险", "三、AI 内容", "四、服务中断", "五、第三方链接", "六、适用法律", "七、其他"],
  (index) =>
    [
      `${PLACEHOLDER_NOTE}Tavelund 展示的行情数据来自公开渠道，可能存在延迟或误差。`,
      "**本应用不构成任何投资建议**，据此操作风险自担。",
      "AI 助手生成的内容仅供参考，不保证其准确性与完整性。",
      "因网络或不可抗力导致的服务中断，不承担由此产生的损失。",
      "应用内的第三方链接由第三方负责。",
      "本声明适用中华人民共和国法律。",
      "本声明的解释权在法律允许的范围内归产品方所有。",
    ][index],
);

export const LEGAL_DOCUMENTS: Readonly<Record<LegalDocKey, LegalDocument>> = Object.freeze({
  terms: { title: "用户协议", version: "V1.1 · 2026-07-16", body: TERMS_BODY },
  privacy: { title: "隐私政策", version: "V1.3 · 2026-07-26", body: PRIVACY_BODY },
  disclaimer: { title: "免责声明", version: "V1.0 · 2026-05-10", body: DISCLAIMER_BODY },
});
